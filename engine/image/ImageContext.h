// The engine's record for one compilation and its recording: the compilation
// tree and the options that shape the image, the layout results, the UDF
// bridge's placement and generation state, and the recording fields, each part
// a record of its own (see ImageContext below).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/facade/EngineTypes.h"
#include "engine/image/NamePool.h"
#include "engine/image/NodeMap.h"
#include "platform/kernel/File.h"
#include "platform/kernel/FileFind.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Time.h"

struct FileNode;
struct DirNode;
struct DeviceContext;
struct SentRecord;
class SectorSource;

// Sectors a size in bytes occupies: 0 for 0 bytes, else rounded up.
constexpr uint32_t SectorCount(uint64_t bytes) {
    return static_cast<uint32_t>((bytes + kSectorSize - 1) / kSectorSize);
}
constexpr int kMaxLongName = 98;  // longest long name an entry may have
// With Rock Ridge a name may be as long as POSIX allows: 255 bytes of UTF-8.
constexpr int kMaxRockRidgeNameBytes = 255;
// The largest file the UDF tree can describe in one File Entry: its 2048-byte
// sector holds 176 bytes of fixed fields and 234 short allocation descriptors of
// at most 0x3FFFF800 bytes each. Larger files are refused when they are added.
constexpr uint64_t kMaxFileBytes = 234ULL * 0x3FFFF800ULL;

// ReadCallback (a file's bytes supplied by the caller) and ProgressCallback (the
// completion callback) are in engine/facade/EngineTypes.h.

// A calendar time in 8 bytes instead of 16: each field in the bits its range
// needs (year 16, month 4, day of week 3, day 5, hour 5, minute 6, second 6,
// milliseconds 10). Values in those ranges come back unchanged.
class NodeTime {
public:
    NodeTime() = default;
    NodeTime(const kv::os::CalendarTime& t)
        : bits_(uint64_t(t.year) | Field(t.month, 16, 4) | Field(t.dayOfWeek, 20, 3) |
                Field(t.day, 23, 5) | Field(t.hour, 28, 5) | Field(t.minute, 33, 6) |
                Field(t.second, 39, 6) | Field(t.milliseconds, 45, 10)) {}
    operator kv::os::CalendarTime() const {
        return {uint16_t(bits_), Get(16, 4), Get(20, 3), Get(23, 5),
                Get(28, 5),      Get(33, 6), Get(39, 6), Get(45, 10)};
    }

private:
    static uint64_t Field(uint16_t v, int shift, int width) {
        return (uint64_t(v) & ((1u << width) - 1)) << shift;
    }
    uint16_t Get(int shift, int width) const {
        return uint16_t((bits_ >> shift) & ((1u << width) - 1));
    }
    uint64_t bits_ = 0;
};

// One directory entry: a file, or a subdirectory's entry in its parent. There is
// one per file of the compilation, so its fields are ordered to leave no padding
// and its names live in the compilation's NamePool.
struct FileNode {
    // Both identifiers in one piece of the name pool: the wide one (Joliet name,
    // lookup key; nameWLength units), then the 8-bit one of the ISO 9660 tree
    // (nameLength bytes).
    const char16_t* names = nullptr;
    // Where the data is read from, NUL-terminated in the name pool: the whole
    // path, or (sourceInFolder) the folder part shared by the files of one folder
    // scan, completed by the entry's long name. Null: none.
    const char16_t* sourceFolder = nullptr;
    NodeTime modified;  // last-write time, local
    uint64_t size = 0;
    ReadCallback readCallback = nullptr;
    void* callbackUser = nullptr;
    FileNode* next = nullptr;
    DirNode* directory = nullptr;
    uint32_t extent = 0;  // data-area relative sector, or the disc block of an imported file
    uint32_t attributes = 0;
    uint32_t udfEntry = 0;  // image sector of the file's UDF File Entry
    uint8_t nameLength = 0;
    uint8_t nameWLength = 0;
    uint8_t imported : 1 = 0;
    uint8_t sourceInFolder : 1 = 0;
    uint8_t wideSource : 1 = 0;
    // Entered by the session import (a file, link or folder of the old tree):
    // a file added afterwards replaces a carried-over one of its name.
    uint8_t carried : 1 = 0;

    std::u16string_view NameW() const { return {names, nameWLength}; }
    std::string_view Name() const {
        return {reinterpret_cast<const char*>(names + nameWLength), nameLength};
    }
    bool HasSource() const { return sourceFolder != nullptr; }
    // The source path ("/data/photos/a.jpg"), empty when there is none.
    std::u16string SourcePath() const {
        if (!sourceFolder) return std::u16string();
        std::u16string path(sourceFolder);
        if (sourceInFolder) path += NameW();
        return path;
    }
};

// One directory.
struct DirNode {
    DirNode* parent = nullptr;
    const char16_t* nameWData = nullptr;  // in the name pool; the root has none
    FileNode* children = nullptr;
    char name[16] = {};  // path-table name, upper case
    uint32_t isoSize = 0, jolietSize = 0;
    uint32_t isoSector = 0, jolietSector = 0;
    uint16_t number = 0;
    uint8_t nameLength = 0;
    uint8_t nameWLength = 0;

    // UDF placement
    uint16_t udfLinkCount = 0;
    uint32_t udfEntry = 0;
    uint32_t udfIdentifiers = 0;
    uint64_t udfIdentifierBytes = 0;
    FileNode* udfCursor = nullptr;

    // Lookup aids kept beside the list (the list stays the order of record).
    FileNode* lastChild = nullptr;
    uint32_t childCount = 0;
    // Case-folded name -> entry; only in directories too large for a walk of
    // the list.
    std::unique_ptr<std::unordered_map<std::u16string, FileNode*>> index;

    std::u16string_view NameW() const { return {nameWData, nameWLength}; }
};

// recordingState values: kState* of engine/facade/EngineTypes.h.

// The bounded queue of 64 KiB chunks between the sector producer and the writer.
// Everything in it changes only under its mutex (engine/record/SectorRing.h);
// the counters are also polled without it.
constexpr uint32_t kRingSlots = 10000;
constexpr uint32_t kChunkBytes = 65536;
constexpr uint32_t kDefaultBufferSize = 0x2000000;  // 32 MiB

// A chunk buffer of kChunkBytes.
using ChunkBuffer = std::unique_ptr<uint8_t[]>;

// A source file whose bytes the writer copies straight into an image file.
struct ChunkSource {
    kv::os::File file;
    std::u16string name;  // the path, for the error when the file ends early
};

struct RingChunk {
    ChunkBuffer data;  // null for the chunks below
    uint32_t bytes = 0;
    // A chunk without a buffer: `bytes` bytes of `source` from `sourceOffset`,
    // or zeros when there is no source.
    std::shared_ptr<ChunkSource> source;
    uint64_t sourceOffset = 0;
};

struct SectorRing {
    std::mutex mutex;
    // The producer waits on `space` (room in the ring, the writer's progress),
    // the writer and the set-up on `data` (a chunk, the end of the stream, the
    // ring primed). Both are woken when the recording stops.
    std::condition_variable space;
    std::condition_variable data;
    std::vector<RingChunk> slots;  // circular: `head` is the oldest
    uint32_t head = 0;
    std::atomic<uint32_t> queuedChunks{0};
    uint32_t maxQueuedChunks = 0;
    std::atomic<uint64_t> bytesQueued{0};
    std::atomic<uint64_t> sectorsProduced{0};
    std::atomic<uint64_t> sectorsPending{0};
    // The writer takes no more chunks (it ended or failed): the producer stops.
    bool writerClosed = false;
    // While the producer waits for room: the fill it waits for (0: none).
    uint32_t producerWaitsBelow = 0;
    // Chunk buffers given back by the writer, reused by the producer.
    std::vector<ChunkBuffer> spare;
};

// The record is composed of one part per owner; ImageContext inherits them, so
// every field is reached as `ctx->field` wherever it is declared. None of the
// parts needs a drive header: the drive is known by a pointer only.

// The compilation: the tree, its names, the options that shape the image and
// the name and error of the last refused entry (engine/image: Compilation.cpp,
// AddFiles.cpp, SessionImport.cpp).
struct CompilationState {
    // The nodes themselves, in blocks: no allocation (and no allocator
    // overhead) per node, and addresses that stay put as the tree grows.
    std::deque<FileNode> fileStore;
    std::deque<DirNode> dirStore;
    NamePool names;                // the nodes' names and the files' source paths
    std::vector<FileNode*> files;  // creation order, at most kMaxFileNodes
    std::vector<DirNode*> dirs;    // creation order; [0] is the root
    std::vector<DirNode*> pathTableDirs;
    int32_t fileCount = 0;
    int32_t dirCount = 0;
    DirNode* root = nullptr;
    char16_t volumeLabelW[32] = {};
    char volumeLabel[32] = {};

    int32_t duplicateMode = 0;
    int32_t reservedOption = 0;
    int32_t joliet = 1;
    int32_t udfBridge = 1;
    uint8_t longNames = 0;
    int8_t tzOffset = 0;
    // The clock of a reproducible image (seconds since 1970-01-01 UTC), or -1:
    // while set, every date the image records comes from it, file times later
    // than it are taken as it, and dates are recorded in UTC. Kept across
    // ResetCompilation.
    int64_t sourceDateEpoch = -1;
    // 1: the ISO 9660 tree carries Rock Ridge entries (engine/image/RockRidge.h).
    int32_t rockRidge = 0;
    // The POSIX attributes Rock Ridge records, by node (a FileNode of a file, the
    // DirNode of a directory); kept only while rockRidge is on. A node without
    // them gets the defaults.
    NodeMap<kv::os::PosixStatus> posix;
    // What the old Rock Ridge record of a carried-over file said that its new
    // record must say too for the file to be read right (only while rockRidge
    // is on): System Use entries copied as they were (ZF: the data is stored
    // zisofs-compressed; PN: a device's numbers) and its hard-link count.
    struct CarriedRockRidge {
        std::string entries;
        uint32_t links = 0;       // 0: one
        bool compressed = false;  // a ZF entry: only Rock Ridge shows the file right
    };
    std::unordered_map<const FileNode*, CarriedRockRidge> carriedRockRidge;
    // Symbolic links (only while rockRidge is on): the text of each link entry.
    // A link is an entry of size 0 without a source; the Joliet and UDF trees
    // show it as an empty file.
    std::unordered_map<const FileNode*, std::string> linkTexts;
    char16_t currentFileName[2048] = {};
    // Why the entry named in currentFileName was refused with error 10 when its
    // name is not the reason (the folder table is full); empty otherwise.
    std::u16string nameRefusal;
    // Why the last session import refused the disc (error kErrorNotImported).
    std::u16string importRefusal;
    // True while the session import enters the old tree: its entries are
    // marked carried.
    bool importing = false;
    // The carried-over files that files added afterwards replaced (the new
    // session is the newer state), by compilation path ("\a\doc.txt"), in
    // the code page.
    std::vector<std::string> replacedCarried;
    // Files and folders of one name in one folder (neither can replace the
    // other): one line each saying which was kept and which left out.
    std::vector<std::string> nameClashes;
    char bootImagePath[2050] = {};
    // The El Torito boot catalog of an imported session, kept (with the boot
    // image it points at, which stays where it is on the disc) when the
    // compilation has no boot image of its own; empty: none. keepBoot 0 drops
    // it, so that the new session does not boot.
    std::vector<uint8_t> keptBootCatalog;
    int32_t keepBoot = 1;
    int32_t bootImageSize = 0;
    // The engine's last error: set by composition and by the recording alike.
    int32_t lastError = 0;
    int32_t roundTo32 = 0;
    char escapeLevel1[32] = {};
    char escapeLevel3[32] = {};
    // Sectors read from the disc by the session import; the writer's staging
    // buffer while a recording runs, never at the same time.
    std::unique_ptr<uint8_t[]> sectorBuffer{new uint8_t[65536]()};
    // The drive the engine works with (engine/drive/DeviceContext.h). Only the
    // session import and the recording look inside.
    DeviceContext* device = nullptr;
};

// The layout's results, sector numbers relative to the image start, and the
// leading structures built from them (engine/image: Layout.cpp,
// SystemArea.cpp).
struct LayoutState {
    int32_t padSectors = 0;
    uint32_t isoPathTableSize = 0;
    uint32_t jolietPathTableSize = 0;
    uint32_t isoDirSectors = 0;
    uint32_t isoDirStart = 0;
    uint32_t jolietDirStart = 0;
    uint32_t jolietDirSectors = 0;
    uint32_t isoPathTableL = 0, isoPathTableM = 0;
    uint32_t jolietPathTableL = 0, jolietPathTableM = 0;
    uint32_t dataStart = 0;
    uint32_t fileSectors = 0;
    uint32_t imageSectors = 0;
    uint32_t bootCatalogSector = 0;
    uint32_t bootImageSector = 0;
    // Rock Ridge continuation areas: right after the ISO 9660 directories.
    uint32_t rockRidgeAreaStart = 0;
    uint32_t rockRidgeAreaSectors = 0;
    // Names longer than a Joliet identifier holds (possible with Rock Ridge):
    // what the Joliet tree records instead, unique in their folder; by entry,
    // and by directory for the path tables.
    std::unordered_map<const void*, std::u16string> jolietNames;
    // 1 after PrepareImage; 0 again whenever a node is created.
    int32_t layoutValid = 0;

    // The leading structures, built by BuildSystemArea and handed over to the
    // sector producer, which frees them.
    std::unique_ptr<uint8_t[]> systemArea;
    uint32_t systemAreaBytes = 0;
    // Bytes BuildSystemArea allocated for systemArea (the leading structures of
    // the layout it was built from); appends never pass it.
    uint32_t systemAreaCapacity = 0;
};

// The UDF bridge: where its volume structures lie (placed with the rest of the
// layout) and the state of generating its file structures chunk by chunk
// (engine/udf).
struct UdfGenerationState {
    // ---- volume structures
    uint8_t udfTimestamp[12] = {};
    uint32_t udfVrsStart = 0;
    uint32_t udfMainVdsStart = 0;
    uint32_t udfReserveVdsStart = 0;
    uint32_t udfIntegrityStart = 0;
    uint32_t udfAnchorSector = 0;
    uint32_t udfPartitionStart = 0;
    uint32_t udfFileSetSector = 0;
    uint32_t udfClosingAnchorSector = 0;
    uint32_t udfPartitionLength = 0;
    uint32_t udfDataStart = 0;
    uint32_t udfDirectoryCount = 0;
    uint32_t udfFileCount = 0;
    uint64_t udfNextUniqueId = 0;
    uint32_t udfStructureStart = 0;
    uint32_t udfStructureSectors = 0;
    int32_t udfAnchorOwnChunk = 0;
    uint8_t udfLabel[32] = {};  // 31 bytes of compressed Unicode + its length
    // Names longer than a file identifier holds (possible with Rock Ridge): what
    // the UDF tree records instead, unique in their folder; made by placement.
    std::unordered_map<const FileNode*, std::u16string> udfNames;

    // ---- generation state of the file structures
    DirNode* udfGenDir = nullptr;
    int32_t udfGenPhase = 0;
    uint32_t udfGenSectorsDone = 0;
    int32_t udfGenEndOfEntries = 0;
    int32_t udfGenSplit = 0;
    uint32_t udfGenSplitOffset = 0;
    uint32_t udfGenSplitLength = 0;
    int32_t udfGenFinished = 0;
    uint8_t udfGenScratch[296] = {};
};

// The recording: the start operations, the threads and their hand-off
// (engine/record). It is declared here, below engine/record, because the
// record it is part of is; it needs no drive header either.
struct RecordingState {
    // Read by composition before a recording exists: the image's first block
    // on the disc and the block UDF addresses count from; 0 until the
    // recording set-up sets them.
    uint32_t sessionStartLba = 0;
    uint32_t udfBase = 0;

    // Fields the threads share are atomics: one thread writes, the others poll.
    std::atomic<int32_t> stopFlag{0};
    // 1 while a start operation prepares the disc, before the writer runs;
    // Abort then sets setUpStop, which ends the set-up's waits, and the start
    // fails with error 4.
    std::atomic<int32_t> setUpRuns{0};
    std::atomic<int32_t> setUpStop{0};
    std::atomic<uint32_t> sectorsWritten{0};
    std::atomic<uint16_t> recordingState{0};
    int32_t toImageFile = 0;
    int32_t fromImageFile = 0;
    kv::os::File imageFileHandle;
    // With fromImageFile: the image streamed from another source instead of
    // the file (a disc copied on the fly, engine/record/DiscCopy.h), its
    // length in bytes; the producer lets go of it once it has read it.
    std::shared_ptr<SectorSource> streamedImage;
    uint64_t streamedBytes = 0;
    // The block of that source that could not be read, and its drive's sense
    // key, ASC and ASCQ, or BUSY (sourceBusy 1) as its answer; block -1 when none.
    int64_t sourceFailedBlock = -1;
    uint8_t sourceSense[3] = {};
    uint8_t sourceBusy = 0;
    char imagePath[4096] = {};
    ProgressCallback completionCallback = nullptr;
    std::atomic<int32_t> finalizeOnly{0};
    uint32_t bufferSize = kDefaultBufferSize;
    uint32_t chunkSize = 0;
    uint32_t lastOpenError = 0;
    // 1: the disc is recorded in sessions although its kind is usually
    // formatted first (a DVD-RW that holds sessions): the set-up found it so,
    // and the writer reserves, writes and closes the next track as on a DVD-R.
    int32_t recordSequentially = 0;
    // Why the set-up refused the recording (error 1), for the error's text;
    // empty when it did not.
    std::u16string refusal;
    // The stream's state: changed only by the ring's functions, under its
    // mutex (engine/record/SectorRing.h); polled without it.
    std::atomic<bool> bufferPrimed{false};
    std::atomic<bool> producerDone{false};
    std::atomic<bool> productionComplete{false};
    kv::os::Thread producerThread;
    kv::os::Thread writerThread;
    SectorRing ring;
    // The image's digests and the read-back after a recording
    // (engine/record/Verify.h); both off unless asked for.
    int32_t imageDigest = 0;
    int32_t verify = 0;
    std::shared_ptr<SentRecord> sent;  // what the last recording sent, summed
    RecordingCheck check;              // read after the completion call
    // The blocks a disc read left unreadable (engine/record/DiscRead.h).
    std::vector<BlockRun> unreadable;
};

struct ImageContext : CompilationState, LayoutState, UdfGenerationState, RecordingState {
    // The engine's version text, which the facade hands out (engine/facade).
    char versionText[64] = {};
};

// True while a recording's threads or an erase use the records: the compilation
// must not change and no other long operation may start. (In SessionImport.cpp,
// which knows the drive's record.)
bool RecordingOrEraseRuns(const ImageContext* ctx);
// Stores `name` (cut to the field) as the file the texts of errors 2, 3 and 10
// name.
void SetCurrentFileName(ImageContext* ctx, std::u16string_view name);
