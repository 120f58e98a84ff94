// copy: the disc in one drive onto the blank disc in another, through an image
// file in a temporary folder, or on the fly: the engine of the target reads
// the source's drive as it writes, and a block that cannot be read ends the
// copy there (it cannot be left out as a read into a file leaves it). A disc of several sessions is
// copied as one session that shows what its newest session shows: the whole disc up to the end of
// that session (the newest tree still points at the files of the sessions before), with the newest
// session's volume descriptors at block 16, where a reader of a one-session disc looks for them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Progress.h"
#include "Reading.h"
#include "WholeImage.h"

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

// Writes `blocks` (whole blocks) into the image file from block `first`.
bool WriteBlocks(const std::string& image, int64_t first, const std::vector<uint8_t>& blocks) {
    const int fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n =
        pwrite(fd, blocks.data(), blocks.size(), static_cast<off_t>(first * int64_t(kSectorSize)));
    close(fd);
    return n == ssize_t(blocks.size());
}

bool IsIsoDescriptor(const uint8_t* b) {
    return std::memcmp(b + 1, "CD001", 5) == 0;
}
// A descriptor of the UDF volume recognition sequence.
bool IsUdfRecognition(const uint8_t* b) {
    return std::memcmp(b + 1, "BEA01", 5) == 0 || std::memcmp(b + 1, "NSR02", 5) == 0 ||
           std::memcmp(b + 1, "NSR03", 5) == 0 || std::memcmp(b + 1, "TEA01", 5) == 0;
}

// Reads one block of the source disc; false, with a message, when it cannot.
bool ReadBlock(Session& s, int64_t block, uint8_t* b) {
    if (s.engine().ReadDiscBlocks(static_cast<uint32_t>(block), 1, b)) return true;
    Error("block %lld of the disc in %s cannot be read: %s; nothing was written",
          static_cast<long long>(block), s.DriveName().c_str(), s.SenseText().c_str());
    s.ClearErrorCodes();
    return false;
}

// What makes the copy of a disc of several sessions (blocks 0 up to the end
// of the newest, whose first block is `newest`) show the newest session: the
// blocks from block 16 on (*shown) that take the newest session's volume
// descriptors, over those of the first session, and zeros over a UDF
// recognition sequence of the first session behind them, so that no reader
// finds the first session's trees. Read from the disc before anything is
// copied; false, with the reason, when it cannot be done.
bool ShowNewestSession(Session& s, int64_t newest, std::vector<uint8_t>* shown) {
    shown->clear();
    uint8_t b[kSectorSize];
    int descriptors = 0;
    for (int64_t at = newest + kFirstDescriptor; at <= newest + kLastDescriptor; ++at) {
        if (!ReadBlock(s, at, b)) return false;
        if (!IsIsoDescriptor(b)) break;
        shown->insert(shown->end(), b, b + kSectorSize);
        ++descriptors;
        if (b[0] == 255) break;  // the set's terminator
    }
    if (descriptors == 0 || shown->data()[shown->size() - kSectorSize] != 255) {
        Error(
            "the newest session of the disc in %s (from block %lld) has no ISO 9660 volume "
            "descriptors; it cannot be copied",
            s.DriveName().c_str(), static_cast<long long>(newest));
        return false;
    }
    if (newest + kFirstDescriptor + descriptors <= newest + kLastDescriptor) {
        if (!ReadBlock(s, newest + kFirstDescriptor + descriptors, b)) return false;
        if (IsUdfRecognition(b)) {
            Error(
                "the newest session of the disc in %s carries a UDF file system, which a copy "
                "as one session cannot move to the disc's start; nothing was written",
                s.DriveName().c_str());
            return false;
        }
    }
    // The first session's UDF recognition sequence right behind them.
    int64_t end = kFirstDescriptor + descriptors;
    for (; end <= kLastDescriptor; ++end) {
        if (!ReadBlock(s, end, b)) return false;
        if (!IsUdfRecognition(b)) break;
    }
    shown->resize(size_t(end - kFirstDescriptor) * kSectorSize, 0);

    // None of them may hold data of a file the newest session shows.
    Tree tree;
    if (!ReadNewestTree(s, &tree)) return false;
    for (const auto& [path, entry] : tree) {
        if (entry.block < 0 || entry.size == 0) continue;
        const int64_t last = entry.block + int64_t((entry.size - 1) / kSectorSize);
        if (entry.block < end && last >= kFirstDescriptor) {
            Error(
                "the disc in %s holds %d sessions' worth of volume descriptors where file %s "
                "lies (blocks %lld to %lld): a copy as one session would overwrite it; "
                "nothing was written",
                s.DriveName().c_str(), descriptors, path.c_str(),
                static_cast<long long>(entry.block), static_cast<long long>(last));
            return false;
        }
    }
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

namespace {

// After a copy on the fly that did not end well: why, when the source could
// not be read, and what the disc in `t` holds now.
void TellFailedCopy(Session& t, const std::string& source, int64_t blocks) {
    CBurnEngine& e = t.engine();
    const EngineFailure f = e.GetLastFailure();
    if (f.sourceBlock >= 0 && f.sourceBusy) {
        // Another program's work, not the disc: a later copy may well read it.
        std::fprintf(stderr,
                     "  %s answered BUSY for block %lld until the program stopped waiting; try "
                     "again once the drive is free\n",
                     source.c_str(), static_cast<long long>(f.sourceBlock));
    } else if (f.sourceBlock >= 0) {
        std::fprintf(stderr, "  %s answered for block %lld: %s\n", source.c_str(),
                     static_cast<long long>(f.sourceBlock),
                     DescribeSense(f.sourceSenseKey, f.sourceAsc, f.sourceAscq).c_str());
        // A drive not ready lost its disc or never came ready: nothing about
        // the block itself.
        constexpr int kNotReady = 2;
        if (f.sourceSenseKey != kNotReady)
            std::fprintf(stderr,
                         "  a copy on the fly cannot skip a block it cannot read; copy without "
                         "--on-the-fly (through an image file) to be told every unreadable "
                         "block, and korvath-cli read-image saves what can be read\n");
    }
    const int closing = e.GetOperationProgress().closing;
    const int64_t written = std::min<int64_t>(e.GetSectorsWritten(), blocks);
    if (closing == kClosingNone) {
        // Refused by the checks before the start, which said why; or the
        // source failed while the buffer was being filled.
        if (f.sourceBlock < 0) return;
        std::fprintf(stderr, "  nothing was written: the disc in %s is still blank\n",
                     t.DriveName().c_str());
    } else if (closing == kClosingPartial) {
        std::fprintf(stderr,
                     "  the disc in %s holds the first %lld of the copy's %lld blocks, closed "
                     "as a session: no whole copy of the disc in %s; readers find some of its "
                     "files or none\n",
                     t.DriveName().c_str(), static_cast<long long>(written),
                     static_cast<long long>(blocks), source.c_str());
    } else if (const std::string state = DiscStateAfter(t, false); !state.empty()) {
        std::fprintf(stderr, "%s\n", state.c_str());
    }
}

// Writes the copy as the source is read: the source's engine reads its drive
// for the target's recording.
int CopyOnTheFly(Session& s, const GlobalOptions& to, const CopyOptions& o,
                 const DiscExtent& extent, const std::vector<BlockRun>& runs,
                 const std::vector<uint8_t>& shown) {
    DiscCopyPlan plan;
    plan.firstBlock = extent.first;
    plan.blocks = extent.count;
    plan.runs = runs.data();
    plan.runCount = static_cast<int>(runs.size());
    plan.replaceFirst = kFirstDescriptor;
    plan.replaceCount = static_cast<int>(shown.size() / kSectorSize);
    plan.replacement = shown.data();
    s.ClearErrorCodes();

    const std::string source = s.DriveName();
    Session t(to);
    WholeImage copy;
    copy.name = "the disc in " + source;
    copy.blocks = extent.count;
    copy.start = [&](CBurnEngine& e, Completion& c) {
        return e.BurnDiscCopy(&s.engine(), &plan, OnComplete, &c);
    };
    copy.notes.push_back("Copying on the fly: the disc in " + source +
                         " is read as the copy is written, at the pace of the slower drive.");
    copy.callerTellsDiscState = true;
    const int status = BurnWholeImage(t, o.record, o.check, o.buffer, copy);
    if (status != kExitOk)
        TellFailedCopy(t, source, RoundToChunk(static_cast<uint32_t>(extent.count)));
    return status;
}

}  // namespace

int Copy(const GlobalOptions& g, const CopyOptions& o) {
    GlobalOptions to = g;
    to.drive = o.to;
    TempImage image;
    std::string source;
    {
        // The source's engine is gone (and lets go of its drive) before a copy
        // through an image file is written.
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
        if (!CheckTarget(to, extent.count)) return kExitFailed;
        // What makes a copy of several sessions show the newest.
        std::vector<uint8_t> shown;
        DiscExtent newest;
        if (extent.sessions > 1 &&
            (!FindExtent(s, 0, &newest) || !ShowNewestSession(s, newest.first, &shown)))
            return kExitFailed;
        CatchInterrupts();
        if (extent.sessions > 1)
            s.Note("The copy is one session that shows what session %d shows.", newest.session);
        if (o.onTheFly) {
            const int status = CopyOnTheFly(s, to, o, extent, runs, shown);
            if (status == kExitOk && !g.quiet)
                std::fprintf(stderr, "Copied the disc in %s onto %s.\n", source.c_str(),
                             o.to.c_str());
            return status;
        }
        if (!image.Make(o.temp, extent.count)) return kExitFailed;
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
        if (!shown.empty() && !WriteBlocks(image.path(), kFirstDescriptor, shown)) {
            Error("cannot write %s: %s", image.path().c_str(), std::strerror(errno));
            return kExitFailed;
        }
    }
    if (Interrupted()) return kExitFailed;
    const int status = BurnImage(to, image.path(), o.record, o.check, o.buffer);
    if (status == kExitOk && !g.quiet)
        std::fprintf(stderr, "Copied the disc in %s onto %s.\n", source.c_str(), o.to.c_str());
    return status;
}

}  // namespace kvcli
