// Folder search with the wildcard rules, order, attributes and short names that
// callers written for Windows volumes expect, on top of getdents64 and fstatat.
//
// A wildcard search reads the whole folder once, converts every name to UTF-16,
// sorts the names without regard to case, gives every name its short (8.3)
// name in that order, and then stats the names the pattern matches. The hits
// are kept in the handle; FindNext hands them out one by one.
#include "platform/kernel/FileFind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"

namespace kv::os {

namespace {

std::atomic<bool> g_shortNames{true};

// ------------------------------------------------------------ open searches
//
// The folders of the searches that are open, per thread. A recursive walk keeps
// the search of every ancestor open while it descends, so a directory entry that
// leads (through a link) back to one of them is a loop and is left out.

struct OpenFolder {
    const FindHandle* handle;
    std::thread::id thread;
    dev_t dev;
    ino_t ino;
};

std::mutex g_openMutex;
std::vector<OpenFolder> g_open;

struct FolderId {
    dev_t dev;
    ino_t ino;
};

void OpenFoldersOfThisThread(std::vector<FolderId>* out) {
    out->clear();
    std::thread::id me = std::this_thread::get_id();
    std::lock_guard<std::mutex> lk(g_openMutex);
    for (const OpenFolder& f : g_open) {
        if (f.thread == me) out->push_back({f.dev, f.ino});
    }
}

bool IsOpenFolder(const std::vector<FolderId>& open, FolderId id) {
    for (const FolderId& f : open) {
        if (f.dev == id.dev && f.ino == id.ino) return true;
    }
    return false;
}

// ------------------------------------------------------------ wildcards

bool HasWildcards(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

// '*' any run of units, '?' exactly one; both strings upper-cased already.
bool Glob(std::u16string_view p, std::u16string_view s) {
    size_t pi = 0, si = 0;
    size_t starP = std::u16string_view::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == u'*') {  // also where the name holds a '*'
            starP = pi++;
            starS = si;
        } else if (pi < p.size() && (p[pi] == u'?' || p[pi] == s[si])) {
            ++pi, ++si;
        } else if (starP != std::u16string_view::npos) {
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'*') ++pi;
    return pi == p.size();
}

// The Windows rules on top of plain globbing: "*" and "*.*" match every name;
// a trailing ".*" also matches a name without that dot ("read.*" matches
// "read"); a trailing '.' matches names without a dot ("*." lists the names
// without an extension).
bool PatternMatches(std::u16string_view p, std::u16string_view name) {
    if (p == u"*" || p == u"*.*") return true;
    if (Glob(p, name)) return true;
    if (p.size() >= 2 && p.substr(p.size() - 2) == u".*" && Glob(p.substr(0, p.size() - 2), name)) {
        return true;
    }
    if (p.size() >= 2 && p.back() == u'.' && name.find(u'.') == std::u16string_view::npos &&
        Glob(p.substr(0, p.size() - 1), name)) {
        return true;
    }
    return false;
}

// ------------------------------------------------------------ short names

bool IsShortChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '-':
        case '@':
        case '^':
        case '_':
        case '`':
        case '{':
        case '}':
        case '~':
            return true;
        default:
            return false;
    }
}

// Appends up to `max` characters of s made valid for a short name: spaces and
// dots removed, letters upper-cased, any other invalid character (also every
// non-ASCII character, counted once per UTF-8 sequence) replaced by '_'.
void AppendShortPart(std::string_view s, size_t max, std::string* out) {
    size_t start = out->size();
    for (size_t i = 0; i < s.size() && out->size() - start < max; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || c == '.') continue;
        if (c >= 0x80) {
            if ((c & 0xC0) == 0x80) continue;  // continuation byte of a character already counted
            out->push_back('_');
            continue;
        }
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
        out->push_back(IsShortChar(c) ? static_cast<char>(c) : '_');
    }
}

// ------------------------------------------------------------ folder snapshots

std::u16string UpperWide(std::string_view utf8) {
    std::u16string w = Utf8ToWide(utf8);
    for (char16_t& c : w) c = WideToUpper(c);
    return w;
}

uint32_t AttributesOf(std::string_view name, const struct stat& st) {
    uint32_t a = 0;
    bool dir = S_ISDIR(st.st_mode);
    if (dir) a |= kAttrDirectory;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kAttrHidden;
    if ((st.st_mode & S_IWUSR) == 0) a |= kAttrReadOnly;
    if (!dir) a |= kAttrArchive;
    return a;
}

// One entry of a folder as the search reports it. The stat fields are filled
// when a pattern first selects the entry.
struct Entry {
    uint32_t raw, rawLen;    // the name's bytes in Snapshot::raw
    uint32_t wide, wideLen;  // its UTF-16 form in Snapshot::wide (upper-cased in keys)
    enum : uint8_t { kUnknown, kPresent, kGone } state;
    bool directory;
    uint32_t attributes;
    uint64_t creation, access, write, size;
    uint32_t mode, uid, gid;
    dev_t dev;
    ino_t ino;
    char shortName[kShortNameChars];
};

// The names of one folder in listing order: entries[0] is ".", entries[1]
// "..", the rest sorted without regard to case, ties by the raw bytes.
struct Snapshot {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{}, ctime{};
    bool shortNames = false;
    bool settled = false;  // read once the folder's times had settled (see Settled)
    std::string raw;
    std::u16string wide, keys;
    std::vector<Entry> entries;

    std::string_view Raw(const Entry& e) const { return {raw.data() + e.raw, e.rawLen}; }
    std::u16string_view Key(const Entry& e) const { return {keys.data() + e.wide, e.wideLen}; }

    void AddName(std::string_view name) {
        Entry e{};
        e.raw = static_cast<uint32_t>(raw.size());
        e.rawLen = static_cast<uint32_t>(name.size());
        raw.append(name);
        entries.push_back(e);
    }

    // Converts the names to UTF-16 (and upper-cased keys) and sorts the
    // entries from sortFrom on (after "." and "..").
    void Finish(size_t sortFrom) {
        size_t units = 0;
        for (const Entry& e : entries) units += e.rawLen;
        wide.resize(units);  // UTF-8 never needs more units than bytes
        size_t at = 0;
        for (Entry& e : entries) {
            e.wide = static_cast<uint32_t>(at);
            e.wideLen = static_cast<uint32_t>(NameToWide(Raw(e), wide.data() + at, e.rawLen));
            at += e.wideLen;
        }
        wide.resize(at);
        keys = wide;
        for (char16_t& c : keys) c = WideToUpper(c);
        std::sort(entries.begin() + static_cast<ptrdiff_t>(sortFrom), entries.end(),
                  [this](const Entry& a, const Entry& b) {
                      int c = Key(a).compare(Key(b));
                      if (c != 0) return c < 0;
                      return Raw(a) < Raw(b);
                  });
    }

    // Short names for every entry in listing order, matched by a pattern or not,
    // so that they do not depend on the pattern.
    void NameShort() {
        shortNames = g_shortNames.load(std::memory_order_relaxed);
        if (!shortNames) return;
        ShortNamer namer;
        for (const Entry& e : entries) namer.Reserve(Raw(e));
        for (Entry& e : entries) {
            std::string s = namer.Next(Raw(e));
            std::memcpy(e.shortName, s.data(), std::min(s.size(), sizeof e.shortName - 1));
        }
    }

    // Stats an entry (following links) when it has not been yet.
    bool Present(int dirFd, Entry& e) {
        if (e.state == Entry::kUnknown) {
            std::string name(Raw(e));
            struct stat st;
            if (fstatat(dirFd, name.c_str(), &st, 0) != 0) {
                e.state = Entry::kGone;  // a dangling link, or removed meanwhile
            } else {
                Fill(e, st);
            }
        }
        return e.state == Entry::kPresent;
    }

    void Fill(Entry& e, const struct stat& st) {
        e.state = Entry::kPresent;
        e.directory = S_ISDIR(st.st_mode);
        e.attributes = AttributesOf(Raw(e), st);
        e.creation = UnixToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        e.access = UnixToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
        e.write = UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        e.size = e.directory ? 0 : static_cast<uint64_t>(st.st_size);
        e.mode = st.st_mode;
        e.uid = st.st_uid;
        e.gid = st.st_gid;
        e.dev = st.st_dev;
        e.ino = st.st_ino;
    }

    // The folder certainly holds the same names as when it was read: the same
    // folder, its times unchanged, and they had settled when it was read.
    bool SameNames(const struct stat& st) const {
        return settled && dev == st.st_dev && ino == st.st_ino &&
               mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec &&
               ctime.tv_sec == st.st_ctim.tv_sec && ctime.tv_nsec == st.st_ctim.tv_nsec &&
               shortNames == g_shortNames.load(std::memory_order_relaxed);
    }
};

// The listing scopes of this thread: how deep they nest, and the listing of
// the search closed last in them that listed every name.
struct ScopeState {
    int depth = 0;
    std::shared_ptr<Snapshot> closed;
};

ScopeState& Scope() {
    thread_local ScopeState scope;
    return scope;
}

}  // namespace

// ------------------------------------------------------------ the handle

class FindHandle {
public:
    FindHandle(std::shared_ptr<Snapshot> snap, bool wide) : snap_(std::move(snap)), wide_(wide) {}
    ~FindHandle() {
        Unregister();
        ScopeState& scope = Scope();
        if (snap_ && listedAll_ && scope.depth > 0) scope.closed = std::move(snap_);
    }

    void ListedAll() { listedAll_ = true; }

    // Adds a hit unless its name does not fit the record of the search's form.
    void Add(uint32_t index) {
        const Entry& e = snap_->entries[index];
        if ((wide_ ? e.wideLen : e.rawLen) >= static_cast<uint32_t>(kMaxPath)) return;
        hits_.push_back(index);
    }

    bool Empty() const { return hits_.empty(); }

    template <typename Record>
    bool Next(Record* r) {
        if (next_ >= hits_.size() || !r) return false;
        const Entry& e = snap_->entries[hits_[next_++]];
        std::memset(r, 0, sizeof *r);
        r->attributes = e.attributes;
        r->creationTime = e.creation;
        r->lastAccessTime = e.access;
        r->lastWriteTime = e.write;
        r->sizeHigh = static_cast<uint32_t>(e.size >> 32);
        r->sizeLow = static_cast<uint32_t>(e.size);
        r->mode = e.mode;
        r->uid = e.uid;
        r->gid = e.gid;
        CopyName(e, r->name);
        for (size_t i = 0; i < kShortNameChars && e.shortName[i]; ++i) {
            r->shortName[i] = static_cast<unsigned char>(e.shortName[i]);
        }
        return true;
    }

    void Register(dev_t dev, ino_t ino) {
        std::lock_guard<std::mutex> lk(g_openMutex);
        g_open.push_back({this, std::this_thread::get_id(), dev, ino});
        registered_ = true;
    }

private:
    void CopyName(const Entry& e, char16_t* dst) const {
        std::memcpy(dst, snap_->wide.data() + e.wide, e.wideLen * sizeof(char16_t));
    }
    void CopyName(const Entry& e, char* dst) const {
        std::memcpy(dst, snap_->raw.data() + e.raw, e.rawLen);
    }

    void Unregister() {
        if (!registered_) return;
        std::lock_guard<std::mutex> lk(g_openMutex);
        for (size_t i = 0; i < g_open.size(); ++i) {
            if (g_open[i].handle == this) {
                g_open.erase(g_open.begin() + static_cast<ptrdiff_t>(i));
                break;
            }
        }
        registered_ = false;
    }

    std::shared_ptr<Snapshot> snap_;
    bool wide_;
    bool registered_ = false;
    bool listedAll_ = false;
    std::vector<uint32_t> hits_;
    size_t next_ = 0;
};

namespace {

// Splits "folder/pattern"; a pattern without a folder searches the working folder.
void SplitPattern(std::string_view p, std::string* folder, std::string_view* name) {
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) {
        *folder = ".";
        *name = p;
    } else {
        folder->assign(p.data(), slash == 0 ? 1 : slash);
        *name = p.substr(slash + 1);
    }
}

// An open folder: its descriptor, read with getdents64 (opendir would stat the
// folder again and allocate a stream for each of thousands of folders).
class Folder {
public:
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        if (fd_ >= 0) close(fd_);
    }

    bool Open(const std::string& path, struct stat* st) {
        fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0 && fstat(fd_, st) == 0) return true;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return false;
    }
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    template <typename F>
    bool ForEachName(F f) {
        alignas(dirent64) char buf[32768];
        for (;;) {
            ssize_t n = getdents64(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n == 0;
            for (ssize_t pos = 0; pos < n;) {
                const auto* d = reinterpret_cast<const dirent64*>(buf + pos);
                f(d->d_name);
                pos += d->d_reclen;
            }
        }
    }

private:
    int fd_ = -1;
};

// File times come from a coarse clock: a folder changed in the last moments
// may change again without its times moving, so its names cannot be known
// unchanged from its times.
bool Settled(const struct stat& fst) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto ns = [](const timespec& t) {
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    int64_t newest = std::max(ns(fst.st_mtim), ns(fst.st_ctim));
    return ns(now) - newest > 100000000;  // 0.1 s
}

// Reads the names of an open folder into a new snapshot.
std::shared_ptr<Snapshot> ReadFolder(Folder& dir, const std::string& path, const struct stat& fst) {
    auto snap = std::make_shared<Snapshot>();
    snap->path = path;
    snap->dev = fst.st_dev;
    snap->ino = fst.st_ino;
    snap->mtime = fst.st_mtim;
    snap->ctime = fst.st_ctim;
    snap->settled = Settled(fst);
    snap->AddName(".");
    snap->AddName("..");
    dir.ForEachName([&](const char* n) {
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) return;
        snap->AddName(n);
    });
    snap->Finish(2);
    snap->NameShort();
    snap->Fill(snap->entries[0], fst);
    return snap;
}

// Hands out a search that found something, registered as open on its folder;
// a search that found nothing is deleted and null returned.
FindHandle* Opened(FindHandle* h, const struct stat& folder) {
    if (h->Empty()) {
        delete h;
        return nullptr;
    }
    h->Register(folder.st_dev, folder.st_ino);
    return h;
}

// A pattern without wildcards names one entry: stat it directly. Its short name
// is the one it has in the listing of its folder. path is the pattern, already
// split into folder and name.
FindHandle* FindOne(const std::string& path, const std::string& folder, std::string_view name,
                    bool wide) {
    struct stat st, fst;
    if (stat(path.c_str(), &st) != 0) return nullptr;  // missing, or a dangling link
    if (stat(folder.c_str(), &fst) != 0) return nullptr;
    std::vector<FolderId> open;
    OpenFoldersOfThisThread(&open);
    open.push_back({fst.st_dev, fst.st_ino});
    bool dots = name == "." || name == "..";
    if (S_ISDIR(st.st_mode) && !dots && IsOpenFolder(open, {st.st_dev, st.st_ino})) return nullptr;

    auto snap = std::make_shared<Snapshot>();
    snap->AddName(name);
    snap->Finish(1);
    snap->Fill(snap->entries[0], st);
    if (g_shortNames.load(std::memory_order_relaxed) && !dots && !IsValidShortName(name)) {
        // The short name depends on the other names of the folder. Files added
        // one by one from one folder read it once while it certainly holds the
        // same names: the answer is the one a new reading gives, only cheaper.
        thread_local std::shared_ptr<Snapshot> names;
        if (!names || names->path != folder || !names->SameNames(fst)) {
            struct stat dst;
            Folder dir;
            names = dir.Open(folder, &dst) ? ReadFolder(dir, folder, dst) : nullptr;
        }
        if (names) {
            for (const Entry& e : names->entries) {
                if (names->Raw(e) == name) {
                    std::memcpy(snap->entries[0].shortName, e.shortName, sizeof e.shortName);
                }
            }
        }
    }
    auto* h = new FindHandle(std::move(snap), wide);
    h->Add(0);
    return Opened(h, fst);
}

FindHandle* FindAll(const std::string& folder, std::string_view pattern, bool wide) {
    std::vector<FolderId> open;
    OpenFoldersOfThisThread(&open);
    // Inside a listing scope, the listing of the search closed last serves the
    // next search of the same folder.
    std::shared_ptr<Snapshot> snap = std::move(Scope().closed);
    struct stat fst;
    if (!snap || snap->path != folder || stat(folder.c_str(), &fst) != 0 ||
        snap->dev != fst.st_dev || snap->ino != fst.st_ino ||
        snap->shortNames != g_shortNames.load(std::memory_order_relaxed)) {
        snap.reset();
    }
    Folder dir;
    if (!snap) {
        if (!dir.Open(folder, &fst)) return nullptr;
        snap = ReadFolder(dir, folder, fst);
    }
    open.push_back({fst.st_dev, fst.st_ino});  // a link to the folder itself

    const std::u16string upPattern = UpperWide(pattern);
    auto* h = new FindHandle(snap, wide);
    if (upPattern == u"*" || upPattern == u"*.*") h->ListedAll();
    for (uint32_t i = 0; i < snap->entries.size(); ++i) {
        Entry& e = snap->entries[i];
        if (!PatternMatches(upPattern, snap->Key(e))) continue;
        if (e.state == Entry::kUnknown && !dir.IsOpen()) {
            struct stat again;
            if (!dir.Open(folder, &again)) break;
        }
        if (!snap->Present(dir.fd(), e)) continue;
        if (i >= 2 && e.directory && IsOpenFolder(open, {e.dev, e.ino})) continue;
        h->Add(i);
    }
    return Opened(h, fst);
}

FindHandle* Find(std::string_view pattern, bool wide) {
    std::string folder;
    std::string_view name;
    SplitPattern(pattern, &folder, &name);
    if (name.empty()) return nullptr;
    if (!HasWildcards(name)) return FindOne(std::string(pattern), folder, name, wide);
    return FindAll(folder, name, wide);
}

}  // namespace

FindHandle* FindFirst(const char16_t* pattern, FindDataW* data) {
    if (!pattern || !data) return nullptr;
    FindHandle* h = Find(WideToUtf8(pattern), true);
    if (h) h->Next(data);
    return h;
}

FindHandle* FindFirst(const char* pattern, FindDataA* data) {
    if (!pattern || !data) return nullptr;
    FindHandle* h = Find(pattern, false);
    if (h) h->Next(data);
    return h;
}

bool FindNext(FindHandle* h, FindDataW* data) {
    return h && h->Next(data);
}
bool FindNext(FindHandle* h, FindDataA* data) {
    return h && h->Next(data);
}
void FindClose(FindHandle* h) {
    delete h;
}

ListingScope::ListingScope() {
    ++Scope().depth;
}

ListingScope::~ListingScope() {
    ScopeState& scope = Scope();
    if (--scope.depth == 0) scope.closed.reset();
}

void SetShortNameGeneration(bool on) {
    g_shortNames.store(on);
}
bool ShortNameGeneration() {
    return g_shortNames.load();
}

// ------------------------------------------------------------ short names

// A name that upper-cased is a valid 8.3 name gets no short name, as on NTFS
// ("readme.txt" and "README.TXT" alike): its upper-case form serves.
bool IsValidShortName(std::string_view n) {
    size_t dot = n.find('.');
    std::string_view base = n.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : n.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
    auto valid = [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
        return IsShortChar(u);
    };
    for (char c : base) {
        if (!valid(c)) return false;
    }
    for (char c : ext) {
        if (!valid(c)) return false;  // a second dot too
    }
    return true;
}

void ShortNamer::Reserve(std::string_view longName) {
    if (longName.size() > 12 || longName.find('~') == std::string_view::npos) return;
    Take(longName);
}

bool ShortNamer::Take(std::string_view shortName) {
    return taken_.insert(AsciiUpper(shortName)).second;
}

std::string ShortNamer::Next(std::string_view longName, bool always) {
    if (longName == "." || longName == "..") return {};
    if (!always && IsValidShortName(longName)) return {};
    std::string_view n = longName;
    while (!n.empty() && n.front() == '.') n.remove_prefix(1);  // leading dots are dropped
    size_t dot = n.rfind('.');
    std::string base, ext;
    AppendShortPart(n.substr(0, dot), 6, &base);
    if (dot != std::string_view::npos) AppendShortPart(n.substr(dot + 1), 3, &ext);
    std::string key = base + '.' + ext;
    unsigned& last = next_[key];
    for (unsigned num = last + 1; num < 10000000; ++num) {
        std::string digits = std::to_string(num);
        size_t keep = std::min(base.size(), 8 - 1 - digits.size());
        std::string cand = base.substr(0, keep) + '~' + digits;
        if (!ext.empty()) cand += '.' + ext;
        if (taken_.insert(cand).second) {
            last = num;
            return cand;
        }
    }
    return {};
}

}  // namespace kv::os
