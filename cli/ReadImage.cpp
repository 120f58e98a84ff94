// read-image: the disc (a session of it, or the whole of it) read into an
// image file, with the blocks that cannot be read listed beside it in
// OUT.badblocks; a later run with that list reads only those blocks again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "ImageOutput.h"
#include "Progress.h"
#include "Reading.h"

namespace kvcli {

namespace {

// The list of unreadable blocks: a comment, then one range a line, "FIRST-LAST"
// (disc block numbers, both included) or "BLOCK".
bool LoadBadBlocks(const std::string& path, std::vector<BlockRun>* ranges, bool* exists) {
    ranges->clear();
    std::ifstream in(path);
    *exists = in.is_open();
    if (!in.is_open()) return true;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        long long first = 0, last = 0;
        char dash = 0, rest = 0;
        const int n = std::sscanf(line.c_str(), " %lld %c %lld %c", &first, &dash, &last, &rest);
        if (n <= 0) continue;  // blank
        if (n == 1) last = first;
        if ((n != 1 && (n != 3 || dash != '-')) || first < 0 || last < first) {
            Error("%s:%d: \"%s\" is no range of blocks (FIRST-LAST or BLOCK)", path.c_str(), number,
                  line.c_str());
            return false;
        }
        ranges->push_back({first, last - first + 1});
    }
    return true;
}

// Writes the list under a temporary name and renames it into place; an empty
// list removes the file.
bool SaveBadBlocks(const std::string& path, const std::vector<BlockRun>& ranges,
                   const std::string& image, const DiscExtent& extent) {
    if (ranges.empty()) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            Error("cannot remove %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "# korvath-cli read-image: the blocks of the disc that could not be read into "
            << image << "\n# (disc block numbers, FIRST-LAST; block " << extent.first
            << " is the image's first). They are zeros in the image; read-image " << image
            << " again reads only these.\n";
        for (const BlockRun& r : ranges) {
            out << r.first;
            if (r.count > 1) out << '-' << r.first + r.count - 1;
            out << '\n';
        }
        out.flush();
        if (!out) {
            Error("cannot write %s: %s", temp.c_str(), std::strerror(errno));
            unlink(temp.c_str());
            return false;
        }
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        Error("cannot put %s in place: %s", path.c_str(), std::strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    return true;
}

int64_t Blocks(const std::vector<BlockRun>& ranges) {
    int64_t n = 0;
    for (const BlockRun& r : ranges) n += r.count;
    return n;
}

// The blocks of `ranges` that lie in one of `runs` (both in block order).
std::vector<BlockRun> Inside(const std::vector<BlockRun>& ranges,
                             const std::vector<BlockRun>& runs) {
    std::vector<BlockRun> in;
    for (const BlockRun& r : ranges) {
        for (const BlockRun& run : runs) {
            const int64_t first = std::max(r.first, run.first);
            const int64_t end = std::min(r.first + r.count, run.first + run.count);
            if (first < end) in.push_back({first, end - first});
        }
    }
    return in;
}

// Copies the file `from` into the (empty) file `to`; false, with a message,
// when it cannot.
bool CopyFile(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = in >= 0 && out >= 0;
    struct stat st {};
    ok = ok && fstat(in, &st) == 0;
    for (off_t left = st.st_size; ok && left > 0;) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        if (n <= 0) ok = false;
        left -= n > 0 ? n : 0;
    }
    if (!ok)
        Error("cannot copy %s to retry its unreadable blocks: %s", from.c_str(),
              std::strerror(errno));
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return ok;
}

}  // namespace

bool FindExtent(Session& s, int session, DiscExtent* extent, std::vector<BlockRun>* runs) {
    CBurnEngine& e = s.engine();
    if (e.GetDiscExtent(session, extent)) {
        if (!runs) return true;
        runs->resize(static_cast<size_t>(std::max(0, e.GetDiscRuns(session, nullptr, 0))));
        if (e.GetDiscRuns(session, runs->data(), static_cast<int>(runs->size())) ==
            static_cast<int>(runs->size()))
            return true;
    }
    if (extent->sessions == 0 && e.IsDriveReady()) {
        Error("the disc in %s is blank: there is nothing to read", s.DriveName().c_str());
    } else if (session > extent->sessions) {
        Error("the disc in %s holds %d session%s; there is no session %d", s.DriveName().c_str(),
              extent->sessions, extent->sessions == 1 ? "" : "s", session);
    } else {
        Error("cannot tell where the data of the disc in %s lies: %s", s.DriveName().c_str(),
              s.SenseText().c_str());
    }
    s.ClearErrorCodes();
    return false;
}

int ReadIntoFile(Session& s, const std::string& path, const DiscExtent& extent,
                 const std::vector<BlockRun>& ranges, std::vector<BlockRun>* unreadable) {
    CBurnEngine& e = s.engine();
    Completion c;
    if (!e.ReadDiscImage(path.c_str(), extent.first, ranges.data(), static_cast<int>(ranges.size()),
                         OnComplete, &c))
        return s.Fail("reading the disc in " + s.DriveName());
    const bool ok = WaitForCompletion(s, c, Job::ReadImage, Blocks(ranges));
    unreadable->resize(static_cast<size_t>(std::max(0, e.GetUnreadableBlocks(nullptr, 0))));
    e.GetUnreadableBlocks(unreadable->data(), static_cast<int>(unreadable->size()));
    if (!ok) {
        if (Interrupted())
            Error("interrupted; the image was not kept");
        else
            s.Fail("reading the disc in " + s.DriveName());
        return kExitFailed;
    }
    return kExitOk;
}

int ReadImage(const GlobalOptions& g, const std::string& out, const ReadOptions& o) {
    Session s(g);
    if (!s.SelectReadyDrive()) return kExitFailed;
    DiscExtent extent;
    std::vector<BlockRun> runs;
    if (!FindExtent(s,
                    o.session > 0   ? o.session
                    : o.lastSession ? 0
                                    : kSessionWholeDisc,
                    &extent, &runs))
        return kExitFailed;
    const std::string what = extent.session == 0 ? "the disc in " + s.DriveName()
                                                 : "session " + std::to_string(extent.session) +
                                                       " (of " + std::to_string(extent.sessions) +
                                                       ") of the disc in " + s.DriveName();

    // A list of unreadable blocks beside an image of this size: read only those.
    const std::string mapPath = out + ".badblocks";
    std::vector<BlockRun> retry;
    bool hasMap = false;
    if (!LoadBadBlocks(mapPath, &retry, &hasMap)) return kExitFailed;
    struct stat st {};
    const bool imageThere = stat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (hasMap && imageThere && st.st_size != extent.count * int64_t(kSectorSize)) {
        Error(
            "%s holds %lld blocks but %s has %lld: it is not an image of it. Remove %s to "
            "read everything again",
            out.c_str(), static_cast<long long>(st.st_size / kSectorSize), what.c_str(),
            static_cast<long long>(extent.count), mapPath.c_str());
        return kExitFailed;
    }
    const bool again = hasMap && imageThere;
    // What lies between the tracks (the zones between sessions) holds no data
    // and stays zeros.
    const std::vector<BlockRun> ranges = again ? Inside(retry, runs) : runs;

    CatchInterrupts();
    ImageOutput output(out);
    if (!output.Prepare()) return kExitFailed;
    if (again && output.path() != out && !CopyFile(out, output.path())) return kExitFailed;
    if (!again && output.path() != out) {
        // The image's full length from the start: blocks are written in place.
        if (truncate(output.path().c_str(), extent.count * int64_t(kSectorSize)) != 0) {
            Error("cannot make %s: %s", out.c_str(), std::strerror(errno));
            return kExitFailed;
        }
    }
    if (again)
        s.Note("Reading again the %lld blocks %s lists, of %s.",
               static_cast<long long>(Blocks(ranges)), mapPath.c_str(), what.c_str());
    else
        s.Note("Reading %s (%s, blocks %lld to %lld) into %s.", what.c_str(),
               Megabytes(extent.count).c_str(), static_cast<long long>(extent.first),
               static_cast<long long>(extent.first + extent.count - 1), out.c_str());
    if (InterruptedBeforeStart()) return kExitFailed;

    std::vector<BlockRun> unreadable;
    if (ReadIntoFile(s, output.path(), extent, ranges, &unreadable) != kExitOk ||
        !output.Commit() || !SaveBadBlocks(mapPath, unreadable, out, extent))
        return kExitFailed;
    const int64_t bad = Blocks(unreadable);
    if (bad == 0) {
        s.Note("Done: %s (%lld blocks) read into %s%s.", Megabytes(extent.count).c_str(),
               static_cast<long long>(extent.count), out.c_str(),
               again ? "; every block could be read this time" : "");
        if (extent.session != 0 && extent.first != 0)
            s.Note(
                "The session starts at block %lld of the disc; its file system counts blocks "
                "from the disc's start (isoinfo -T %lld).",
                static_cast<long long>(extent.first), static_cast<long long>(extent.first));
        return kExitOk;
    }
    Error(
        "%lld block%s in %zu range%s could not be read: zeros in %s, listed in %s; read-image "
        "%s again reads only those",
        static_cast<long long>(bad), bad == 1 ? "" : "s", unreadable.size(),
        unreadable.size() == 1 ? "" : "s", out.c_str(), mapPath.c_str(), out.c_str());
    return kExitFailed;
}

}  // namespace kvcli
