// compare: the disc's newest session against files and folders, as burn would
// put them on a disc. Both trees come from the engine's compilation: the
// session's through the import, which reads it from the disc, the folders'
// through the same composition burn uses. Names, kinds, sizes and (asked for)
// modes and times are compared from the trees; the contents of the files of
// equal size are read from the disc in the order of their blocks and compared
// with the files on disk.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Compose.h"
#include "Progress.h"
#include "Reading.h"

namespace kvcli {

namespace {

constexpr const char* kRoot = "\\";
// Blocks of one READ (10) of a file's contents.
constexpr uint32_t kCompareBlocks = kChunkSectors;

void Collect(const CompilationEntry* e, void* user) {
    TreeEntry t;
    t.directory = e->directory != 0;
    t.link = e->link != 0;
    t.linkText = e->linkText;
    t.source = e->source;
    t.block = e->imported ? e->discBlock : -1;
    t.size = e->size;
    t.hasStatus = e->hasStatus != 0;
    t.mode = e->mode;
    t.modified = e->modified;
    (*static_cast<Tree*>(user))[e->path] = std::move(t);
}

const char* Kind(const TreeEntry& t) {
    return t.directory ? "a folder" : t.link ? "a symbolic link" : "a file";
}

std::string Time(int64_t seconds) {
    // The recorded calendar fields, shown as they are.
    const time_t t = static_cast<time_t>(seconds);
    struct tm fields {};
    gmtime_r(&t, &fields);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &fields);
    return buf;
}

// A file whose contents are to be compared.
struct ContentCheck {
    const std::string* path;
    const TreeEntry* disc;
    const TreeEntry* local;
};

// The differences found, printed as they come on standard output.
class Report {
public:
    void Line(const char* word, const std::string& path, const std::string& detail = {}) {
        ++count_;
        std::printf("%-10s %s%s%s\n", word, path.c_str(), detail.empty() ? "" : "  ",
                    detail.c_str());
        std::fflush(stdout);
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

// Reads the files' contents from the disc, in the order of their blocks, and
// compares them with the files on disk.
class ContentCompare {
public:
    ContentCompare(Session& s, Report& report) : s_(s), report_(report) {}

    // False when interrupted.
    bool Run(std::vector<ContentCheck>& files) {
        std::sort(files.begin(), files.end(), [](const ContentCheck& a, const ContentCheck& b) {
            return a.disc->block < b.disc->block;
        });
        uint64_t total = 0;
        for (const ContentCheck& f : files) total += f.disc->size;
        total_ = total;
        start_ = std::chrono::steady_clock::now();
        for (const ContentCheck& f : files) {
            if (Interrupted()) return false;
            File(f);
        }
        Show(true);
        return !Interrupted();
    }

private:
    void File(const ContentCheck& f) {
        const uint64_t size = f.disc->size;
        const int fd = open(f.local->source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            report_.Line("unreadable", *f.path,
                         f.local->source + " cannot be opened here: " + std::strerror(errno));
            done_ += size;
            return;
        }
        const size_t chunk = size_t(kCompareBlocks) * kSectorSize;
        for (uint64_t at = 0; at < size; at += chunk) {
            if (Interrupted()) break;
            const uint64_t want = std::min<uint64_t>(chunk, size - at);
            const uint32_t blocks = static_cast<uint32_t>((want + kSectorSize - 1) / kSectorSize);
            const int64_t block = f.disc->block + int64_t(at / kSectorSize);
            if (const int64_t bad = Read(block, blocks); bad >= 0) {
                report_.Line("unreadable", *f.path,
                             "block " + std::to_string(bad) +
                                 " of the disc cannot be read: " + s_.SenseText());
                s_.ClearErrorCodes();
                break;
            }
            const ssize_t got = pread(fd, here_.get(), want, static_cast<off_t>(at));
            if (got != ssize_t(want)) {
                report_.Line("unreadable", *f.path,
                             f.local->source + " cannot be read here: " +
                                 (got < 0 ? std::strerror(errno) : "it is shorter than before"));
                break;
            }
            if (std::memcmp(disc_.get(), here_.get(), want) != 0) {
                size_t i = 0;
                while (disc_[i] == here_[i]) ++i;
                report_.Line("differs", *f.path, "content, from byte " + std::to_string(at + i));
                break;
            }
            done_ += want;
            Show(false);
        }
        close(fd);
        // What was not read of it counts as done.
        done_ = std::max(done_, finished_ + size);
        finished_ += size;
    }

    // Reads `blocks` blocks from `block` into disc_; a request the drive
    // refuses is read again block by block. The first block that cannot be
    // read, or -1 when all could.
    int64_t Read(int64_t block, uint32_t blocks) {
        CBurnEngine& e = s_.engine();
        if (e.ReadDiscBlocks(static_cast<uint32_t>(block), int(blocks), disc_.get())) return -1;
        for (uint32_t i = 0; i < blocks; ++i) {
            if (!e.ReadDiscBlocks(static_cast<uint32_t>(block + i), 1,
                                  disc_.get() + size_t(i) * kSectorSize))
                return block + i;
        }
        return -1;
    }

    // A progress line on standard error while the contents are read.
    void Show(bool last) {
        if (s_.options().quiet || total_ < kShowFrom) return;
        const auto now = std::chrono::steady_clock::now();
        const double t = std::chrono::duration<double>(now - start_).count();
        const bool terminal = isatty(STDERR_FILENO) == 1;
        const double every = terminal ? 0.1 : s_.options().interval;
        if (!last && t < nextShow_) return;
        nextShow_ = t + every;
        const int64_t doneBlocks = int64_t(done_ / kSectorSize),
                      totalBlocks = int64_t(total_ / kSectorSize);
        std::fprintf(stderr, "%scomparing  %s / %s  %3d%%  %5.1f MB/s%s", terminal ? "\r" : "",
                     Megabytes(doneBlocks).c_str(), Megabytes(totalBlocks).c_str(),
                     total_ ? int(done_ * 100 / total_) : 100, t > 0 ? done_ / t / 1e6 : 0.0,
                     terminal && !last ? "\033[K" : "\n");
        std::fflush(stderr);
    }

    static constexpr uint64_t kShowFrom = 64ULL << 20;  // no line for a quick compare

    Session& s_;
    Report& report_;
    std::unique_ptr<uint8_t[]> disc_{new uint8_t[size_t(kCompareBlocks) * kSectorSize]};
    std::unique_ptr<uint8_t[]> here_{new uint8_t[size_t(kCompareBlocks) * kSectorSize]};
    uint64_t total_ = 0, done_ = 0, finished_ = 0;
    std::chrono::steady_clock::time_point start_;
    double nextShow_ = 0;
};

}  // namespace

Tree ListTree(CBurnEngine& e) {
    Tree tree;
    e.ListEntries(Collect, &tree);
    return tree;
}

bool ReadNewestTree(Session& s, Tree* tree) {
    DiscExtent extent;
    if (!FindExtent(s, 0, &extent)) return false;
    CBurnEngine& e = s.engine();
    e.ResetCompilation();
    // The import takes the Rock Ridge tree (POSIX names, modes and times)
    // where the session has one.
    e.SetRockRidge(1);
    e.SetJoliet(1);
    // The engine lists what it imported on standard output: not wanted here.
    const int session = WithStdoutAside(false, [&] { return e.ImportSession(0, kRoot); });
    if (session <= 0) {
        Error("session %d of the disc in %s holds no file system korvath-cli can read",
              extent.sessions, s.DriveName().c_str());
        s.ClearErrorCodes();
        return false;
    }
    *tree = ListTree(e);
    return true;
}

int Compare(const GlobalOptions& g, const ComposeOptions& o, bool attributes) {
    Session s(g);
    if (!s.SelectReadyDrive()) return kExitFailed;
    Tree disc;
    if (!ReadNewestTree(s, &disc)) return kExitFailed;
    CatchInterrupts();
    ComposeOptions local = o;
    local.rockRidge = true;  // the names and attributes of the files as they are
    if (Compose(s, local, false) < 0) return kExitFailed;
    const Tree here = ListTree(s.engine());

    Report report;
    std::vector<ContentCheck> contents;
    int files = 0, folders = 0;
    bool discHasModes = false;
    auto d = disc.begin();
    auto h = here.begin();
    while (d != disc.end() || h != here.end()) {
        if (h == here.end() || (d != disc.end() && d->first < h->first)) {
            report.Line("extra", d->first,
                        std::string("only on the disc (") + Kind(d->second) + ")");
            ++d;
            continue;
        }
        if (d == disc.end() || h->first < d->first) {
            report.Line("missing", h->first,
                        std::string("not on the disc (") + Kind(h->second) + ")");
            ++h;
            continue;
        }
        const std::string& path = d->first;
        const TreeEntry& a = d->second;
        const TreeEntry& b = h->second;
        discHasModes = discHasModes || a.hasStatus;
        (a.directory ? folders : files) += 1;
        if (a.directory != b.directory || a.link != b.link) {
            report.Line("differs", path,
                        std::string(Kind(a)) + " on the disc, " + Kind(b) + " here");
        } else if (a.link) {
            if (a.linkText != b.linkText)
                report.Line("differs", path,
                            "a link to " + a.linkText + " on the disc, to " + b.linkText + " here");
        } else if (!a.directory && a.size != b.size) {
            report.Line("differs", path,
                        "size " + std::to_string(a.size) + " on the disc, " +
                            std::to_string(b.size) + " here");
        } else if (!a.directory && a.size > 0) {
            if (a.block >= 0 && !b.source.empty())
                contents.push_back({&path, &a, &b});
            else
                report.Line("differs", path, "its contents cannot be read from the disc");
        }
        if (attributes) {
            char modes[64];
            std::snprintf(modes, sizeof modes, "mode %04o on the disc, %04o here", a.mode & 07777,
                          b.mode & 07777);
            if (a.hasStatus && b.hasStatus && (a.mode & 07777) != (b.mode & 07777))
                report.Line("mode", path, modes);
            if (!a.directory && a.modified != b.modified)
                report.Line("time", path,
                            Time(a.modified) + " on the disc, " + Time(b.modified) + " here");
        }
        ++d;
        ++h;
    }
    if (attributes && !discHasModes && !disc.empty())
        s.Note("The disc's session has no Rock Ridge attributes: modes were not compared.");
    ContentCompare content(s, report);
    if (!content.Run(contents)) {
        Error("interrupted; the comparison is not complete");
        return kExitFailed;
    }
    if (report.count() == 0) {
        std::printf("equal: %d files and %d folders, %zu contents read from the disc in %s\n",
                    files, folders, contents.size(), s.DriveName().c_str());
        return kExitOk;
    }
    std::printf("%d difference%s between the disc in %s and the files\n", report.count(),
                report.count() == 1 ? "" : "s", s.DriveName().c_str());
    return kExitFailed;
}

}  // namespace kvcli
