// copy: the disc in one drive onto the blank disc in another, through an image
// file in a temporary folder. A disc of several sessions is copied as one
// session that shows what its newest session shows: the whole disc up to the
// end of that session (the newest tree still points at the files of the
// sessions before), with the newest session's volume descriptors at block 16,
// where a reader of a one-session disc looks for them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Progress.h"
#include "Reading.h"

namespace kvcli {

namespace {

// Where a volume's descriptors start, and the last block they may take.
constexpr int64_t kFirstDescriptor = 16;
constexpr int64_t kLastDescriptor = 31;

// The temporary image file, removed when the copy ends.
class TempImage {
public:
    ~TempImage() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    // Makes it in `folder` (empty: TMPDIR, else /tmp) with `blocks` blocks of
    // zeros (a hole); false, with a message, when it cannot.
    bool Make(std::string folder, int64_t blocks) {
        if (folder.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            folder = tmp && *tmp ? tmp : "/tmp";
        }
        std::string path = folder + "/korvath-copy-XXXXXX";
        const int fd = mkstemp(path.data());
        if (fd < 0) {
            Error("cannot make the image file in %s: %s", folder.c_str(), std::strerror(errno));
            return false;
        }
        path_ = path;
        const bool sized = ftruncate(fd, blocks * int64_t(kSectorSize)) == 0;
        close(fd);
        if (!sized) Error("cannot make the image file %s: %s", path_.c_str(), std::strerror(errno));
        return sized;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Reads or writes one block of the image file.
bool Block(const std::string& image, int64_t block, uint8_t* data, bool write) {
    const int fd = open(image.c_str(), (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    const off_t at = static_cast<off_t>(block * int64_t(kSectorSize));
    const ssize_t n = write ? pwrite(fd, data, kSectorSize, at) : pread(fd, data, kSectorSize, at);
    close(fd);
    return n == ssize_t(kSectorSize);
}

bool IsIsoDescriptor(const uint8_t* b) {
    return std::memcmp(b + 1, "CD001", 5) == 0;
}
// A descriptor of the UDF volume recognition sequence.
bool IsUdfRecognition(const uint8_t* b) {
    return std::memcmp(b + 1, "BEA01", 5) == 0 || std::memcmp(b + 1, "NSR02", 5) == 0 ||
           std::memcmp(b + 1, "NSR03", 5) == 0 || std::memcmp(b + 1, "TEA01", 5) == 0;
}

// Makes the image of a disc of several sessions (blocks 0 up to the end of
// the newest, whose first block is `newest`) show the newest session: its
// volume descriptors go to block 16 on, over those of the first session, and
// a UDF recognition sequence of the first session behind them is cleared, so
// that no reader finds the first session's trees. False, with the reason,
// when that cannot be done.
bool ShowNewestSession(Session& s, const std::string& image, int64_t newest) {
    std::vector<std::vector<uint8_t>> descriptors;
    uint8_t b[kSectorSize];
    for (int64_t at = newest + kFirstDescriptor; at <= newest + kLastDescriptor; ++at) {
        if (!Block(image, at, b, false) || !IsIsoDescriptor(b)) break;
        descriptors.emplace_back(b, b + kSectorSize);
        if (b[0] == 255) break;  // the set's terminator
    }
    if (descriptors.empty() || descriptors.back()[0] != 255) {
        Error(
            "the newest session of the disc in %s (from block %lld) has no ISO 9660 volume "
            "descriptors; it cannot be copied",
            s.DriveName().c_str(), static_cast<long long>(newest));
        return false;
    }
    if (Block(image, newest + kFirstDescriptor + int64_t(descriptors.size()), b, false) &&
        IsUdfRecognition(b)) {
        Error(
            "the newest session of the disc in %s carries a UDF file system, which a copy as "
            "one session cannot move to the disc's start; nothing was written",
            s.DriveName().c_str());
        return false;
    }
    // The blocks to write: the descriptors, and the first session's UDF
    // recognition sequence right behind them.
    int64_t end = kFirstDescriptor + int64_t(descriptors.size());
    while (end <= kLastDescriptor && Block(image, end, b, false) && IsUdfRecognition(b)) ++end;

    // None of them may hold data of a file the newest session shows.
    Tree tree;
    if (!ReadNewestTree(s, &tree)) return false;
    for (const auto& [path, entry] : tree) {
        if (entry.block < 0 || entry.size == 0) continue;
        const int64_t last = entry.block + int64_t((entry.size - 1) / kSectorSize);
        if (entry.block < end && last >= kFirstDescriptor) {
            Error(
                "the disc in %s holds %zu sessions' worth of volume descriptors where file %s "
                "lies (blocks %lld to %lld): a copy as one session would overwrite it; "
                "nothing was written",
                s.DriveName().c_str(), descriptors.size(), path.c_str(),
                static_cast<long long>(entry.block), static_cast<long long>(last));
            return false;
        }
    }
    int64_t at = kFirstDescriptor;
    for (std::vector<uint8_t>& d : descriptors)
        if (!Block(image, at++, d.data(), true)) return false;
    std::memset(b, 0, sizeof b);
    for (; at < end; ++at)
        if (!Block(image, at, b, true)) return false;
    return true;
}

// The drive to copy onto must hold a blank disc that takes `blocks`; false,
// with the reason, when it does not (nothing is sent that writes).
bool CheckTarget(const GlobalOptions& g, int64_t blocks) {
    Session t(g);
    if (!t.SelectReadyDrive()) return false;
    CBurnEngine& e = t.engine();
    e.SetReadOnlyQueries(1);
    const int sessions = e.GetSessionCount();
    const bool writable = e.IsDiscWritable() != 0;
    const int64_t free = writable ? e.GetFreeBlocks() : 0;
    e.SetReadOnlyQueries(0);
    t.ClearErrorCodes();
    if (!writable || sessions > 0) {
        Error("the disc in %s is not blank%s; copy writes onto a blank disc only",
              t.DriveName().c_str(),
              e.IsDiscRewritable() ? " (erase it first: korvath-cli erase)" : "");
        return false;
    }
    if (RoundToChunk(static_cast<uint32_t>(blocks)) > free) {
        Error("the copy needs %lld blocks (%s) but the disc in %s has %lld",
              static_cast<long long>(blocks), Megabytes(blocks).c_str(), t.DriveName().c_str(),
              static_cast<long long>(free));
        return false;
    }
    return true;
}

}  // namespace

int Copy(const GlobalOptions& g, const CopyOptions& o) {
    GlobalOptions to = g;
    to.drive = o.to;
    TempImage image;
    std::string source;
    {
        // The source's engine is gone (and lets go of its drive) before the
        // copy is written.
        Session s(g);
        if (!s.SelectReadyDrive()) return kExitFailed;
        source = s.DriveName();
        DiscExtent extent;
        std::vector<BlockRun> runs;
        if (!FindExtent(s, kSessionWholeDisc, &extent, &runs)) return kExitFailed;
        {
            Session t(to);
            if (!t.SelectDrive()) return kExitFailed;
            if (t.DriveName() == source) {
                Error("copy reads one drive and writes another: --to names %s, the drive read",
                      source.c_str());
                return kExitFailed;
            }
        }
        if (!CheckTarget(to, extent.count) || !image.Make(o.temp, extent.count)) return kExitFailed;
        CatchInterrupts();
        s.Note("Reading the disc in %s (%s, %d session%s) into %s.", source.c_str(),
               Megabytes(extent.count).c_str(), extent.sessions, extent.sessions == 1 ? "" : "s",
               image.path().c_str());
        std::vector<BlockRun> unreadable;
        if (ReadIntoFile(s, image.path(), extent, runs, &unreadable) != kExitOk) return kExitFailed;
        if (!unreadable.empty()) {
            int64_t bad = 0;
            for (const BlockRun& r : unreadable) bad += r.count;
            Error(
                "%lld block%s of the disc in %s cannot be read (the first: %lld); nothing was "
                "written (korvath-cli read-image saves what can be read)",
                static_cast<long long>(bad), bad == 1 ? "" : "s", source.c_str(),
                static_cast<long long>(unreadable.front().first));
            return kExitFailed;
        }
        if (extent.sessions > 1) {
            DiscExtent newest;
            if (!FindExtent(s, 0, &newest) || !ShowNewestSession(s, image.path(), newest.first))
                return kExitFailed;
            s.Note("The copy is one session that shows what session %d shows.", newest.session);
        }
    }
    if (Interrupted()) return kExitFailed;
    const int status = BurnImage(to, image.path(), o.record, o.check, 0);
    if (status == kExitOk && !g.quiet)
        std::fprintf(stderr, "Copied the disc in %s onto %s.\n", source.c_str(), o.to.c_str());
    return status;
}

}  // namespace kvcli
