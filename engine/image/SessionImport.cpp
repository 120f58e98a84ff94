#include "engine/image/SessionImport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/drive/DeviceContext.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "engine/image/Compilation.h"
#include "engine/image/IsoRecords.h"
#include "engine/image/SessionImportRecords.h"
#include "engine/image/SessionImportTree.h"
#include "engine/udf/UdfDescriptors.h"
#include "platform/kernel/ByteOrder.h"
#include "platform/kernel/Text.h"

using kv::os::GetLe32;
using old_session::Printable;
using old_session::SharingProtocolSkip;

namespace {

// The volume descriptors of a session lie in its blocks 16 to 31.
constexpr uint32_t kFirstDescriptor = kIsoSystemAreaSectors;
constexpr uint32_t kLastDescriptor = 31;

// A UDF volume's first anchor lies in block 256 of its session.
constexpr uint32_t kUdfAnchorBlock = 256;

// The root directory record's fields in a volume descriptor.
constexpr size_t kRootExtent = iso_vd::kRootRecord + iso_record::kExtent;
constexpr size_t kRootLength = iso_vd::kRootRecord + iso_record::kDataLength;

// The disc's sectors through the drive, by way of the import's sector buffer.
SectorReader DiscSectors(ImageContext* ctx) {
    return [ctx](uint32_t block, uint8_t* out) {
        if (!Read10(ctx->device, block, 1, ctx->sectorBuffer.get())) return false;
        std::memcpy(out, ctx->sectorBuffer.get(), kSectorSize);
        return true;
    };
}

// The first block past the recorded data as the drive reports it: the end of
// the disc's last track, or of the one before when the last is the blank
// (invisible) track of an appendable disc; 0 when it cannot be told.
uint32_t DiscEnd(DeviceContext* dev) {
    if (!ReadDiscInformation(dev, dev->discInfo, sizeof dev->discInfo)) return 0;
    uint32_t track = LastTrackOfLastSession(dev);
    if (!ReadTrackInformation(dev, track)) return 0;
    const bool blank = (dev->trackInfo[6] & 0x40) != 0;
    if (blank && track > 1 && !ReadTrackInformation(dev, track - 1)) return 0;
    const uint32_t size = TrackSize(dev);
    if (size == 0 || size == 0xFFFFFFFF) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(TrackStart(dev)) + size, UINT32_MAX));
}

// How far the old tree may reach: the volume's size as its descriptor records
// it, held to the disc's end. Korvath counts a later session's volume from
// block 0, genisoimage -C and libisofs (growisofs -M, xorriso, K3b) from the
// session's start: the size is taken from the session's start, the bound that
// holds for both.
uint32_t TreeLimit(const uint8_t* descriptor, uint32_t discEnd, uint32_t sessionStart) {
    uint32_t limit = UINT32_MAX;
    if (uint32_t volume = GetLe32(descriptor + iso_vd::kSpaceSize))
        limit =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{sessionStart} + volume, UINT32_MAX));
    if (discEnd) limit = std::min(limit, discEnd);
    return limit;
}

void ListDirectory(const DirNode* dir, int level, std::string& out) {
    for (const FileNode* e = dir->children; e; e = e->next) {
        out.append(size_t(level) * 3, ' ');
        out += Printable(e->NameW());
        out += '\n';
        if (e->directory) ListDirectory(e->directory, level + 1, out);
    }
}

// The diagnostic listing of the whole compilation on standard output.
void ListCompilation(ImageContext* ctx) {
    std::string out;
    ListDirectory(ctx->root, 0, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// Escape sequences of UCS-2 levels 1 to 3 at bytes 88-90.
bool IsJolietDescriptor(const uint8_t* d) {
    const uint8_t* e = d + iso_vd::kEscapeSequences;
    return e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

// Whether a tree's root starts with the SP entry of the sharing protocol.
bool RootHasRockRidge(DeviceContext* dev, const uint8_t* descriptor, uint32_t limit) {
    const uint32_t root = GetLe32(descriptor + kRootExtent);
    std::vector<uint8_t> sector(kSectorSize);
    return root < limit && Read10(dev, root, 1, sector.data()) &&
           SharingProtocolSkip(sector.data()) >= 0;
}

// Whether `d` is a valid UDF descriptor tag of `identifier`: its checksum is
// the sum of the tag's other 15 bytes.
bool IsUdfTag(const uint8_t* d, uint16_t identifier) {
    if (kv::os::GetLe16(d + udf_tag::kIdentifier) != identifier) return false;
    uint8_t sum = 0;
    for (size_t i = 0; i < udf_tag::kBytes; ++i)
        if (i != udf_tag::kChecksum) sum = static_cast<uint8_t>(sum + d[i]);
    return sum == d[udf_tag::kChecksum];
}

// One sector of the disc, or nothing when it cannot be read.
bool ReadBlock(DeviceContext* dev, uint32_t block, std::vector<uint8_t>* sector) {
    sector->assign(kSectorSize, 0xFF);
    return Read10(dev, block, 1, sector->data()) != 0;
}

// The anchor volume descriptor pointers of a UDF volume from block `start`:
// at start+256 and at the disc's last block (`discEnd` - 1), those that hold
// one.
std::vector<uint32_t> AnchorsFrom(DeviceContext* dev, uint32_t start, uint32_t discEnd) {
    std::vector<uint32_t> found;
    std::vector<uint8_t> s;
    for (uint32_t b : {start + kUdfAnchorBlock, discEnd ? discEnd - 1 : 0u})
        if (b > start && (found.empty() || found.back() != b) && ReadBlock(dev, b, &s) &&
            IsUdfTag(s.data(), kUdfTagAnchor))
            found.push_back(b);
    return found;
}

// A UDF volume from block `start`: the NSR descriptor of a volume recognition
// sequence among blocks start+16 to start+31, or an anchor (AnchorsFrom).
bool HoldsUdf(DeviceContext* dev, uint32_t start, uint32_t discEnd) {
    std::vector<uint8_t> s;
    for (uint32_t b = start + kFirstDescriptor; b <= start + kLastDescriptor; ++b) {
        if (!ReadBlock(dev, b, &s)) continue;
        if (std::memcmp(s.data() + 1, "NSR02", 5) == 0 ||
            std::memcmp(s.data() + 1, "NSR03", 5) == 0)
            return true;
    }
    return !AnchorsFrom(dev, start, discEnd).empty();
}

// ISO 9660 volume descriptors among blocks start+16 to start+31.
bool HoldsIso9660(DeviceContext* dev, uint32_t start) {
    std::vector<uint8_t> s;
    for (uint32_t b = start + kFirstDescriptor; b <= start + kLastDescriptor; ++b)
        if (ReadBlock(dev, b, &s) && std::memcmp(s.data() + iso_vd::kStandardId, "CD001", 5) == 0)
            return true;
    return false;
}

// The boot record of an El Torito bootable session: its system identifier and
// where its catalog lies.
constexpr size_t kBootSystemId = 7;
constexpr size_t kBootCatalogPointer = 71;
constexpr char kElTorito[] = "EL TORITO SPECIFICATION";

// Keeps the boot catalog a bootable session's boot record points at, so that
// the new session boots as the old one did (unless the compilation has a boot
// image of its own, or is asked to drop it).
bool KeepBootCatalog(ImageContext* ctx, const std::vector<uint8_t>& bootRecord, uint32_t discEnd) {
    if (bootRecord.empty() || !ctx->keepBoot || ctx->bootImagePath[0]) return true;
    const uint32_t block = GetLe32(bootRecord.data() + kBootCatalogPointer);
    std::vector<uint8_t> catalog;
    // A catalog starts with its validation entry: header 1, key 55 AA.
    if ((discEnd && block >= discEnd) || !ReadBlock(ctx->device, block, &catalog) ||
        catalog[0] != 1 || catalog[30] != 0x55 || catalog[31] != 0xAA) {
        ctx->importRefusal =
            u"The disc's session boots (El Torito), but its boot catalog at block " +
            kv::os::Utf8ToWide(std::to_string(block)) +
            u" cannot be read: the new session would not boot; leave the boot record out on "
            u"purpose to go on";
        return false;
    }
    TraceLine("Import: the session boots; its boot catalog (block %u) is kept\n", block);
    ctx->keptBootCatalog = std::move(catalog);
    return true;
}

// The drive's last answer was BUSY or NOT READY (still formatting, closing,
// writing from its cache): it said nothing about the disc.
bool DriveNotReady(const DeviceContext* dev) {
    return dev->busy || (dev->sense[2] & 0x0F) == 0x02;
}

enum class TrackImport {
    kNoTrack,
    kDriveNotReady,
    kNoFileSystem,
    kUdfOnly,
    kEmpty,
    kImported,
    kTooManyFolders,
    kRefused
};

// Finds the session's volume descriptors and imports one tree: the Joliet
// tree; without one (or when it lists nothing) the primary tree with its Rock
// Ridge names, a supplementary tree of 8-bit names (long-names mode), or the
// primary tree by its ISO 9660 names, whichever is there first in that order.
TrackImport ImportFromTrack(ImageContext* ctx, int session, DirNode* target) {
    DeviceContext* dev = ctx->device;
    if (!ReadTrackInformation(dev, static_cast<uint32_t>(session))) {
        TraceLine("Import: no track information for session %d\n", session);
        // A drive that is busy or not ready (still formatting or closing) says
        // nothing about the disc: taking it for a disc without a session would
        // lead to a new session that hides the old one.
        if (DriveNotReady(dev)) return TrackImport::kDriveNotReady;
        return TrackImport::kNoTrack;
    }
    const uint32_t start = TrackStart(dev);
    if (start > UINT32_MAX - kUdfAnchorBlock) return TrackImport::kNoFileSystem;
    const uint32_t discEnd = DiscEnd(dev);

    // 0xFF bytes, so that a failed read never looks like a descriptor.
    std::vector<uint8_t> descriptor(kSectorSize, 0xFF), joliet, other, primary, bootRecord;
    uint32_t jolietBlock = 0, otherBlock = 0, primaryBlock = 0;
    // One open handle for the whole scan; the caller's choice afterwards.
    const int32_t closeAfter = dev->closeAfterCommand;
    dev->closeAfterCommand = 0;
    for (uint32_t b = start + kFirstDescriptor; b <= start + kLastDescriptor; ++b) {
        std::fill(descriptor.begin(), descriptor.end(), 0xFF);
        if (!Read10(dev, b, 1, descriptor.data()) ||
            std::memcmp(descriptor.data() + iso_vd::kStandardId, "CD001", 5) != 0)
            continue;
        const uint8_t type = descriptor[iso_vd::kType];
        if (type == 255) break;  // the set's terminator
        if (type == 0 && bootRecord.empty() &&
            std::memcmp(descriptor.data() + kBootSystemId, kElTorito, sizeof kElTorito - 1) == 0)
            bootRecord = descriptor;
        if (type == 1 && primary.empty()) {
            primary = descriptor;
            primaryBlock = b;
        } else if (type == 2) {
            // The Joliet descriptor, told by its escape sequence; a session in
            // long-names mode has an enhanced descriptor (8-bit names) before it.
            if (IsJolietDescriptor(descriptor.data())) {
                joliet = descriptor;
                jolietBlock = b;
                break;
            }
            if (other.empty()) {
                other = descriptor;
                otherBlock = b;
            }
        }
    }

    struct Tree {
        const std::vector<uint8_t>* descriptor;
        uint32_t block;
        bool rockRidge;
    };
    std::vector<Tree> trees;
    const bool primaryRockRidge =
        !primary.empty() &&
        RootHasRockRidge(dev, primary.data(), TreeLimit(primary.data(), discEnd, start));
    // A compilation that writes Rock Ridge takes the old names and attributes
    // from the old Rock Ridge tree.
    if (primaryRockRidge && ctx->rockRidge) trees.push_back({&primary, primaryBlock, true});
    if (!joliet.empty()) trees.push_back({&joliet, jolietBlock, false});
    if (primaryRockRidge && !ctx->rockRidge) trees.push_back({&primary, primaryBlock, true});
    if (!other.empty()) trees.push_back({&other, otherBlock, true});
    if (!primary.empty() && !primaryRockRidge) trees.push_back({&primary, primaryBlock, true});
    if (trees.empty()) {
        // No ISO 9660 session: a UDF volume alone (what a packet writer or a
        // UDF formatter leaves) would be hidden, or overwritten, by a new
        // session that does not list its files.
        const bool udf = HoldsUdf(dev, start, discEnd);
        dev->closeAfterCommand = closeAfter;
        TraceLine("Import: no ISO 9660 volume descriptors in session %d%s\n", session,
                  udf ? "; a UDF volume" : "");
        return udf ? TrackImport::kUdfOnly : TrackImport::kNoFileSystem;
    }
    dev->closeAfterCommand = closeAfter;

    // A compilation without Rock Ridge reads another tree than the Rock Ridge
    // one, which alone tells files stored compressed: it is walked too (into a
    // compilation of its own, which refuses them), so that none is carried
    // over as its compressed bytes.
    if (primaryRockRidge && !ctx->rockRidge && trees.front().descriptor != &primary) {
        std::unique_ptr<ImageContext, void (*)(ImageContext*)> probe(CreateImageContext(),
                                                                     DestroyImageContext);
        probe->device = dev;
        dev->closeAfterCommand = 0;
        TreeImport walk(probe.get(), DiscSectors(probe.get()), false, true,
                        TreeLimit(primary.data(), discEnd, start));
        walk.Directory(GetLe32(primary.data() + kRootExtent), GetLe32(primary.data() + kRootLength),
                       probe->root, 0);
        dev->closeAfterCommand = closeAfter;
        if (walk.Refused()) {
            ctx->importRefusal = probe->importRefusal;
            return TrackImport::kRefused;
        }
    }
    for (const Tree& tree : trees) {
        const std::vector<uint8_t>& d = *tree.descriptor;
        const uint32_t rootExtent = GetLe32(d.data() + kRootExtent);
        const uint32_t rootLength = GetLe32(d.data() + kRootLength);
        // A supplementary descriptor of version 1 has UCS-2 identifiers.
        const bool ucs2 = d[iso_vd::kType] == 2 && d[iso_vd::kStructureVersion] == 1;
        TraceLine("Import: session %d, descriptor at block %u, root at block %u (%u bytes)\n",
                  session, tree.block, rootExtent, rootLength);
        dev->closeAfterCommand = 0;
        TreeImport walk(ctx, DiscSectors(ctx), ucs2, tree.rockRidge && !ucs2,
                        TreeLimit(d.data(), discEnd, start));
        walk.Directory(rootExtent, rootLength, target, 0);
        dev->closeAfterCommand = closeAfter;
        if (walk.TooManyFolders()) return TrackImport::kTooManyFolders;
        if (walk.Refused()) return TrackImport::kRefused;
        if (walk.Entries() > 0) {
            if (!KeepBootCatalog(ctx, bootRecord, discEnd)) return TrackImport::kRefused;
            ListCompilation(ctx);
            return TrackImport::kImported;
        }
        TraceLine("Import: the tree of the descriptor at block %u lists nothing\n", tree.block);
    }
    return TrackImport::kEmpty;
}

}  // namespace

std::vector<uint32_t> UdfAnchorBlocks(DeviceContext* dev, uint32_t start) {
    if (start > UINT32_MAX - kUdfAnchorBlock) return {};
    const int32_t closeAfter = dev->closeAfterCommand;
    dev->closeAfterCommand = 0;
    std::vector<uint32_t> found = AnchorsFrom(dev, start, DiscEnd(dev));
    dev->closeAfterCommand = closeAfter;
    return found;
}

bool HoldsFileSystem(DeviceContext* dev, uint32_t start) {
    if (start > UINT32_MAX - kUdfAnchorBlock) return false;
    const int32_t closeAfter = dev->closeAfterCommand;
    dev->closeAfterCommand = 0;
    const bool held = HoldsIso9660(dev, start) || HoldsUdf(dev, start, DiscEnd(dev));
    dev->closeAfterCommand = closeAfter;
    return held;
}

// Here, beside the one piece of composition that reads the drive's record: an
// erase is the drive's state.
bool RecordingOrEraseRuns(const ImageContext* ctx) {
    return ctx->recordingState != kStateIdle || ctx->writerThread.Running() ||
           ctx->producerThread.Running() || (ctx->device && ctx->device->eraseState != 0);
}

int ImportSession(ImageContext* ctx, int session, const char16_t* targetPath) {
    if (!ctx) return 0;
    // The compilation must not change while a recording reads it.
    if (RecordingOrEraseRuns(ctx)) return 0;
    DeviceContext* dev = ctx->device;
    ctx->recordingState = kStateImporting;
    ctx->importing = true;
    ctx->importRefusal.clear();
    // A drive that cannot tell now which sessions the disc holds must not make
    // it a disc without one.
    const bool unknown = session == 0 && dev &&
                         !ReadDiscInformation(dev, dev->discInfo, sizeof dev->discInfo) &&
                         DriveNotReady(dev);
    if (session == 0 && dev && !unknown) session = GetSessionCount(dev);
    // Track numbers are 8 bits; session 0 here is a disc without one.
    if (unknown) {
        ctx->importRefusal =
            u"The drive is busy or not ready and does not tell which sessions the disc "
            u"holds; try again once it is ready";
        ctx->lastError = kErrorNotImported;
        session = -1;
    } else if (dev && session >= 1 && session <= 255) {
        SetWriteParameters(dev, dev->testWrite, dev->underrunProtection, 0, GetMediaType(dev));
        DirNode* target = LookupDirectory(ctx, targetPath ? targetPath : u"");
        if (!target) target = ctx->root;
        switch (ImportFromTrack(ctx, session, target)) {
            case TrackImport::kEmpty:
                // Volume descriptors but no tree that lists a file or folder: a new
                // session made from this would hide whatever the disc holds.
                ctx->lastError = kErrorNoSessionTree;
                session = -1;
                break;
            case TrackImport::kTooManyFolders:
                // The folder that did not fit is named in the error (10).
                ctx->lastError = kErrorInvalidName;
                session = -1;
                break;
            case TrackImport::kUdfOnly:
                ctx->importRefusal =
                    u"The disc holds a UDF file system that cannot be imported: it has no "
                    u"ISO 9660 session to carry its files over, and a new session would hide "
                    u"them (or overwrite them on a rewritable disc)";
                ctx->lastError = kErrorNotImported;
                session = -1;
                break;
            case TrackImport::kRefused:
                // A file that cannot be carried over as it must be read; the
                // reason names it.
                ctx->lastError = kErrorNotImported;
                session = -1;
                break;
            case TrackImport::kDriveNotReady:
                ctx->importRefusal =
                    u"The drive is busy or not ready and does not tell where session " +
                    kv::os::Utf8ToWide(std::to_string(session)) +
                    u" starts; try again once it is ready";
                ctx->lastError = kErrorNotImported;
                session = -1;
                break;
            case TrackImport::kNoTrack:
            case TrackImport::kNoFileSystem:
                // Nothing to carry over: as a disc without a session.
                session = 0;
                break;
            default:
                break;
        }
    }
    ctx->importing = false;
    ctx->recordingState = 0;
    return session;
}

int ImportSession(ImageContext* ctx, int session, const char* targetPath) {
    const std::u16string path = targetPath ? kv::os::AnsiToWide(std::string(targetPath)) : u"";
    return ImportSession(ctx, session, path.c_str());
}
