// Folder search with the wildcard rules, order, attributes and short names that
// callers written for Windows volumes expect, on top of opendir/readdir/fstatat.
//
// A wildcard search reads the whole folder once, converts every name to UTF-16,
// sorts the names without regard to case, gives every name its short (8.3)
// name in that order, and then stats the names the pattern matches. The hits
// are kept in the handle; FindNext hands them out one by one.
#include "platform/kernel/FileFind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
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

bool IsOpenFolder(const std::vector<FolderId>& open, const struct stat& st) {
    for (const FolderId& f : open) {
        if (f.dev == st.st_dev && f.ino == st.st_ino) return true;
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
        if (pi < p.size() && (p[pi] == u'?' || p[pi] == s[si])) {
            ++pi, ++si;
        } else if (pi < p.size() && p[pi] == u'*') {
            starP = pi++;
            starS = si;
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
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// A name that already is a valid upper-case 8.3 name gets no short name.
bool IsValidShortName(std::string_view n) {
    size_t dot = n.find('.');
    std::string_view base = n.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : n.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
    for (char c : base) {
        if (!IsShortChar(static_cast<unsigned char>(c))) return false;
    }
    for (char c : ext) {
        if (!IsShortChar(static_cast<unsigned char>(c))) return false;  // a second dot too
    }
    return true;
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

// Gives short names to the names of one folder, in listing order.
class ShortNamer {
public:
    // Names made by this namer cannot collide with a long name unless that
    // name has a '~'; those are reserved from the start.
    void Reserve(std::string_view longName) {
        if (longName.size() > 12 || longName.find('~') == std::string_view::npos) return;
        std::string up(longName);
        for (char& c : up) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        taken_.insert(std::move(up));
    }

    // The short name of the next name in listing order, or "" for none.
    std::string Next(std::string_view longName) {
        if (longName == "." || longName == ".." || IsValidShortName(longName)) return {};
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

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, unsigned> next_;
};

// ------------------------------------------------------------ folder listing

struct Name {
    uint32_t raw;  // offset into the raw-name arena
    uint32_t rawLen;
    uint32_t key;  // offset into the key arena (upper-cased UTF-16)
    uint32_t keyLen;
};

// Scratch of one listing, kept per thread so that a walk over thousands of
// folders does not allocate anew for each.
struct Listing {
    std::string raw;
    std::u16string keys;
    std::vector<Name> names;
    std::vector<uint32_t> order;
    std::vector<FolderId> open;

    std::string_view Raw(uint32_t i) const { return {raw.data() + names[i].raw, names[i].rawLen}; }
    std::u16string_view Key(uint32_t i) const {
        return {keys.data() + names[i].key, names[i].keyLen};
    }

    // Reads every name of the folder but "." and "..", and sorts them: without
    // regard to case, ties by the raw bytes.
    void Read(DIR* d) {
        raw.clear();
        keys.clear();
        names.clear();
        while (dirent* e = readdir(d)) {
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            size_t len = std::strlen(n);
            names.push_back({static_cast<uint32_t>(raw.size()), static_cast<uint32_t>(len), 0, 0});
            raw.append(n, len);
        }
        for (Name& nm : names) {
            std::u16string w = Utf8ToWide({raw.data() + nm.raw, nm.rawLen});
            nm.key = static_cast<uint32_t>(keys.size());
            nm.keyLen = static_cast<uint32_t>(w.size());
            for (char16_t c : w) keys.push_back(WideToUpper(c));
        }
        order.resize(names.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
            int c = Key(a).compare(Key(b));
            if (c != 0) return c < 0;
            return Raw(a) < Raw(b);
        });
    }
};

Listing& Scratch() {
    thread_local Listing l;
    return l;
}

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

}  // namespace

// ------------------------------------------------------------ the handle

class FindHandle {
public:
    struct Hit {
        uint32_t raw, rawLen;    // name bytes in names_
        uint32_t wide, wideLen;  // UTF-16 name in wides_
        uint32_t attributes;
        uint64_t creation, access, write;
        uint64_t size;
        char shortName[kShortNameChars];
    };

    explicit FindHandle(bool wide) : wide_(wide) {}
    ~FindHandle() { Unregister(); }

    // Adds a hit unless its name does not fit the record of the search's form.
    void Add(std::string_view name, const struct stat& st, const std::string& shortName) {
        std::u16string w = Utf8ToWide(name);
        if (wide_ ? w.size() >= static_cast<size_t>(kMaxPath)
                  : name.size() >= static_cast<size_t>(kMaxPath)) {
            return;
        }
        Hit h{};
        h.raw = static_cast<uint32_t>(names_.size());
        h.rawLen = static_cast<uint32_t>(name.size());
        names_.append(name);
        h.wide = static_cast<uint32_t>(wides_.size());
        h.wideLen = static_cast<uint32_t>(w.size());
        wides_.append(w);
        h.attributes = AttributesOf(name, st);
        h.creation = UnixToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        h.access = UnixToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
        h.write = UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        h.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        size_t n = std::min(shortName.size(), static_cast<size_t>(kShortNameChars - 1));
        std::memcpy(h.shortName, shortName.data(), n);
        hits_.push_back(h);
    }

    bool Empty() const { return hits_.empty(); }

    template <typename Record>
    bool Next(Record* r) {
        if (next_ >= hits_.size() || !r) return false;
        const Hit& h = hits_[next_++];
        std::memset(r, 0, sizeof *r);
        r->attributes = h.attributes;
        r->creationTime = h.creation;
        r->lastAccessTime = h.access;
        r->lastWriteTime = h.write;
        r->sizeHigh = static_cast<uint32_t>(h.size >> 32);
        r->sizeLow = static_cast<uint32_t>(h.size);
        CopyName(h, r->name);
        for (size_t i = 0; i < kShortNameChars && h.shortName[i]; ++i) {
            r->shortName[i] = static_cast<unsigned char>(h.shortName[i]);
        }
        return true;
    }

    void Register(dev_t dev, ino_t ino) {
        std::lock_guard<std::mutex> lk(g_openMutex);
        g_open.push_back({this, std::this_thread::get_id(), dev, ino});
        registered_ = true;
    }

private:
    void CopyName(const Hit& h, char16_t* dst) const {
        std::memcpy(dst, wides_.data() + h.wide, h.wideLen * sizeof(char16_t));
    }
    void CopyName(const Hit& h, char* dst) const {
        std::memcpy(dst, names_.data() + h.raw, h.rawLen);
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

    bool wide_;
    bool registered_ = false;
    std::string names_;
    std::u16string wides_;
    std::vector<Hit> hits_;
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
        *folder = slash == 0 ? std::string("/") : std::string(p.substr(0, slash));
        *name = p.substr(slash + 1);
    }
}

// The short name that `name` gets in the listing of `folder` (only names that
// need one reach here).
std::string ShortNameInFolder(const std::string& folder, std::string_view name) {
    DIR* d = opendir(folder.c_str());
    if (!d) return {};
    Listing& l = Scratch();
    l.Read(d);
    closedir(d);
    ShortNamer namer;
    for (uint32_t i : l.order) namer.Reserve(l.Raw(i));
    for (uint32_t i : l.order) {
        std::string s = namer.Next(l.Raw(i));
        if (l.Raw(i) == name) return s;
    }
    return {};
}

// A pattern without wildcards names one entry: stat it directly.
FindHandle* FindOne(const std::string& path, bool wide) {
    std::string folder;
    std::string_view name;
    SplitPattern(path, &folder, &name);
    if (name.empty()) return nullptr;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return nullptr;  // missing, or a dangling link
    struct stat fst;
    if (stat(folder.c_str(), &fst) != 0) return nullptr;
    Listing& l = Scratch();
    OpenFoldersOfThisThread(&l.open);
    l.open.push_back({fst.st_dev, fst.st_ino});
    if (S_ISDIR(st.st_mode) && name != "." && name != ".." && IsOpenFolder(l.open, st)) {
        return nullptr;
    }
    std::string shortName;
    if (g_shortNames.load(std::memory_order_relaxed) && name != "." && name != ".." &&
        !IsValidShortName(name)) {
        shortName = ShortNameInFolder(folder, name);
    }
    auto* h = new FindHandle(wide);
    h->Add(name, st, shortName);
    if (h->Empty()) {
        delete h;
        return nullptr;
    }
    h->Register(fst.st_dev, fst.st_ino);
    return h;
}

FindHandle* FindAll(const std::string& folder, std::string_view pattern, bool wide) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat fst;
    if (fstat(fd, &fst) != 0) {
        close(fd);
        return nullptr;
    }
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return nullptr;
    }
    Listing& l = Scratch();
    l.Read(d);
    OpenFoldersOfThisThread(&l.open);
    l.open.push_back({fst.st_dev, fst.st_ino});  // a link to the folder itself

    const std::u16string upPattern = UpperWide(pattern);
    auto* h = new FindHandle(wide);
    static const std::string kNone;
    struct stat st;
    for (const char* dots : {".", ".."}) {
        if (PatternMatches(upPattern, dots == std::string_view(".") ? u"." : u"..") &&
            fstatat(fd, dots, &st, 0) == 0) {
            h->Add(dots, st, kNone);
        }
    }
    const bool shortNames = g_shortNames.load(std::memory_order_relaxed);
    ShortNamer namer;
    if (shortNames) {
        for (uint32_t i : l.order) namer.Reserve(l.Raw(i));
    }
    std::string raw;
    for (uint32_t i : l.order) {
        // Every name takes its short name, matched or not, so that the short
        // names do not depend on the pattern.
        std::string shortName = shortNames ? namer.Next(l.Raw(i)) : std::string();
        if (!PatternMatches(upPattern, l.Key(i))) continue;
        raw.assign(l.Raw(i));
        if (fstatat(fd, raw.c_str(), &st, 0) != 0) continue;  // dangling link, or gone
        if (S_ISDIR(st.st_mode) && IsOpenFolder(l.open, st)) continue;
        h->Add(raw, st, shortName);
    }
    closedir(d);
    if (h->Empty()) {
        delete h;
        return nullptr;
    }
    h->Register(fst.st_dev, fst.st_ino);
    return h;
}

FindHandle* Find(std::string_view pattern, bool wide) {
    std::string folder;
    std::string_view name;
    SplitPattern(pattern, &folder, &name);
    if (name.empty()) return nullptr;
    if (!HasWildcards(name)) return FindOne(std::string(pattern), wide);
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

void SetShortNameGeneration(bool on) {
    g_shortNames.store(on);
}
bool ShortNameGeneration() {
    return g_shortNames.load();
}

}  // namespace kv::os
