#include "engine/image/AddFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/drive/TraceLog.h"
#include "engine/image/Compilation.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"

using kv::os::FindDataA;
using kv::os::FindDataW;

namespace {

constexpr char16_t kSep = u'/';  // separator of native source paths

std::u16string_view FieldView(const char16_t* field, size_t cap) {
    size_t n = 0;
    while (n < cap && field[n]) ++n;
    return std::u16string_view(field, n);
}

bool IsDirectory(const FindDataW& r) {
    return (r.attributes & kv::os::kAttrDirectory) != 0;
}

bool IsDotOrDotDot(std::u16string_view name) {
    return name == u"." || name == u"..";
}

std::string ToAnsi(std::u16string_view s) {
    return kv::os::WideToAnsi(std::u16string(s));
}

// The entry a new entry of that name meets in `dir`. A file name with and
// without one trailing dot ("Makefile", "Makefile.") is one name, as readers show
// it: earlier sessions of this program recorded files without extension with a
// dot appended.
FileNode* FindFileOrDirectory(DirNode* dir, std::u16string_view name, bool isDir) {
    if (FileNode* found = FindEntry(dir, name)) return found;
    if (isDir || name.empty()) return nullptr;
    if (name.back() == u'.') return FindEntry(dir, name.substr(0, name.size() - 1));
    std::u16string dotted(name);
    dotted += u'.';
    return FindEntry(dir, dotted);
}

// Records the name an add refuses, and why when the name itself is not the
// reason, for the text of error 10.
void RefuseName(ImageContext* ctx, std::u16string_view name, std::u16string_view reason = {}) {
    SetCurrentFileName(ctx, name);
    ctx->nameRefusal = reason;
    ctx->lastError = kErrorInvalidName;
}

// Converts `s` into an 8-bit field of at most `cap` bytes (terminator included)
// and returns the bytes stored before the terminator.
uint8_t ConvertName(std::u16string_view s, char* out, size_t cap) {
    std::u16string tmp(s);
    size_t n = kv::os::WideToAnsi(tmp.c_str(), -1, out, cap);
    return static_cast<uint8_t>(n ? n - 1 : 0);
}

void ToUpper(std::u16string& s) {
    for (auto& c : s) c = kv::os::WideToUpper(c);
}

// An entry record for a folder made by the engine itself: now (as the image
// tells time) as its date, the first 12 characters of its name as its short name.
FindDataW FolderRecord(const ImageContext* ctx, std::u16string_view name) {
    FindDataW r{};
    r.attributes = kv::os::kAttrDirectory;
    r.lastWriteTime = ImageNow(ctx);
    size_t n = std::min(name.size(), size_t(kv::os::kMaxPath - 1));
    std::memcpy(r.name, name.data(), n * sizeof(char16_t));
    size_t s = std::min(n, size_t(12));
    std::memcpy(r.shortName, name.data(), s * sizeof(char16_t));
    return r;
}

// Copies a wide string into a fixed field; false when it does not fit.
bool SetField(char16_t* field, size_t cap, const char16_t* value) {
    size_t n = kv::os::WideLength(value);
    if (n >= cap) return false;
    std::memcpy(field, value, n * sizeof(char16_t));
    field[n] = 0;
    return true;
}

std::u16string AnsiString(const char* s) {
    return s ? kv::os::AnsiToWide(std::string(s)) : u"";
}

// Converts a find record from its 8-bit form into its wide form.
void FindDataToWide(const FindDataA& a, FindDataW* w) {
    w->attributes = a.attributes;
    w->creationTime = a.creationTime;
    w->lastAccessTime = a.lastAccessTime;
    w->lastWriteTime = a.lastWriteTime;
    w->sizeHigh = a.sizeHigh;
    w->sizeLow = a.sizeLow;
    w->reserved0 = a.reserved0;
    w->reserved1 = a.reserved1;
    w->mode = a.mode;
    w->uid = a.uid;
    w->gid = a.gid;
    kv::os::AnsiNameToWide(a.name, w->name, kv::os::kMaxPath);
    kv::os::AnsiNameToWide(a.shortName, w->shortName, kv::os::kShortNameChars);
}

// Looks one file up with the wide search, or with the 8-bit one and the record
// converted; the search is closed at once.
bool SearchOne(const char16_t* path, FindDataW* record) {
    kv::os::FindHandle* h = kv::os::FindFirst(path, record);
    if (!h) return false;
    kv::os::FindClose(h);
    return true;
}

bool SearchOne(const char* path, FindDataW* record) {
    FindDataA found;
    kv::os::FindHandle* h = kv::os::FindFirst(path, &found);
    if (!h) return false;
    kv::os::FindClose(h);
    FindDataToWide(found, record);
    return true;
}

// The find-first of the folder scan: the wide search, or the 8-bit search with
// the pattern in the code page (at most 4,096 bytes) and each hit converted.
kv::os::FindHandle* FindFirstEntry(const std::u16string& pattern, FindDataW* record, int wide) {
    if (wide) return kv::os::FindFirst(pattern.c_str(), record);
    char buf[4096];
    kv::os::WideToAnsi(pattern.c_str(), -1, buf, sizeof buf);
    FindDataA a;
    kv::os::FindHandle* h = kv::os::FindFirst(buf, &a);
    if (h) FindDataToWide(a, record);
    return h;
}

bool FindNextEntry(kv::os::FindHandle* h, FindDataW* record, int wide) {
    if (wide) return kv::os::FindNext(h, record);
    FindDataA a;
    if (!kv::os::FindNext(h, &a)) return false;
    FindDataToWide(a, record);
    return true;
}

// Closes a search when it goes out of scope.
struct SearchGuard {
    kv::os::FindHandle* h;
    ~SearchGuard() {
        if (h) kv::os::FindClose(h);
    }
};

// The part of a source folder's path that keepSourcePath rebuilds below the
// target: the absolute path without its leading '/', as a compilation path.
std::u16string KeptPath(std::u16string_view folder) {
    namespace fs = std::filesystem;
    fs::path p(kv::os::WideToUtf8(folder));
    if (p.is_relative()) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) p = fs::path(cwd) / p;
    }
    std::string norm = p.lexically_normal().string();
    while (norm.size() > 1 && norm.back() == '/') norm.pop_back();
    std::u16string rel = kv::os::Utf8ToWide(norm);
    for (auto& c : rel)
        if (c == kSep) c = u'\\';
    return rel;  // "\home\u\Data\Photos", or "\" for the file system's root
}

// Where an added entry's bytes come from: the folder part that a folder scan
// keeps once for all its files (completed by each entry's long name), or a whole
// path kept for the entry alone. Neither: no source.
struct EntrySource {
    const char16_t* folder = nullptr;
    const char16_t* path = nullptr;
};

// Shows the bytes of a name that is no valid UTF-8 as U+FFFD, as the disc has
// it; true when there were any.
bool ShowStrayBytes(FindDataW* r) {
    bool any = false;
    auto show = [&any](char16_t* field, size_t n) {
        for (size_t i = 0; i < n && field[i]; ++i)
            if (kv::os::IsEscapedNameByte(field[i])) field[i] = 0xFFFD, any = true;
    };
    show(r->name, kv::os::kMaxPath);
    show(r->shortName, kv::os::kShortNameChars);
    return any;
}

// With Rock Ridge on, keeps the POSIX attributes of a file or folder for `node`
// (a FileNode, or the DirNode of a folder): those of `record` when it was made
// from the file's status (a folder listing's, a search for the one file), else
// those of the path `pathOf()` gives (an empty path: none). The path is made
// only when it is needed.
template <typename PathOf>
void KeepPosixAttributes(ImageContext* ctx, const void* node, const FindDataW& record,
                         PathOf pathOf) {
    if (!ctx->rockRidge) return;
    kv::os::PosixStatus st;
    if (record.mode != 0) {
        st.mode = record.mode;
        st.uid = record.uid;
        st.gid = record.gid;
        st.accessTime = record.lastAccessTime;
        st.changeTime = record.creationTime;  // the inode change time, see FindDataW
    } else {
        const std::u16string path = pathOf();
        if (path.empty() || !kv::os::StatusOf(kv::os::WideToUtf8(path).c_str(), &st)) return;
    }
    ctx->posix.Set(node, st);
}

// Notes that `found` (a file, or a folder) was not added to `dir` because
// `existing` is an entry of the other kind by that name, with the one kept and
// the one left out named.
void NoteNameClash(ImageContext* ctx, DirNode* dir, const FileNode* existing, EntrySource source,
                   const FindDataW& found) {
    const std::u16string_view name = FieldView(found.name, kv::os::kMaxPath);
    const std::string where = ToAnsi(DirectoryPath(dir) + std::u16string(existing->NameW()));
    std::string line;
    if (existing->directory) {
        std::u16string from = source.folder ? source.folder + std::u16string(name)
                              : source.path ? std::u16string(source.path)
                                            : std::u16string(name);
        line = where + ": a folder and a file of one name; the folder is kept, the file " +
               ToAnsi(from) + " is left out";
    } else {
        line = where + ": a file and a folder of one name; the file is kept, the folder " +
               ToAnsi(name) + " is left out with all it holds";
    }
    TraceLine("%s\n", line.c_str());
    ctx->nameClashes.push_back(std::move(line));
}

// Adds or replaces one entry of `dir`; see AddNode.
FileNode* AddEntry(ImageContext* ctx, DirNode* dir, const FindDataW& found, EntrySource source,
                   uint32_t extent, int wideSource) {
    // A name that is no valid UTF-8 shows the replacement character on the
    // disc; its source keeps the file's own bytes, so that it opens.
    FindDataW record = found;
    std::u16string ownPath;
    if (ShowStrayBytes(&record) && source.folder) {
        ownPath = source.folder + std::u16string(FieldView(found.name, kv::os::kMaxPath));
        source = {nullptr, ownPath.c_str()};
    }
    const std::u16string_view longName = FieldView(record.name, kv::os::kMaxPath);
    std::u16string shortName(FieldView(record.shortName, kv::os::kShortNameChars));
    const bool isDir = IsDirectory(record);
    const std::u16string key(longName);

    FileNode* existing = FindFileOrDirectory(dir, key, isDir);
    const bool otherKind = existing && (existing->directory != nullptr) != isDir;
    // A file added now is newer than the one the session import carried over:
    // it replaces that one whatever the duplicate policy, which applies between
    // the entries of this compilation.
    const bool newerThanCarried =
        existing && existing->carried && !ctx->importing && !isDir && !otherKind;
    // A file never replaces a directory entry nor a directory a file: that would
    // leave a directory without its entry, or an entry without its directory.
    // The one that came first stays, and the clash is noted with both named.
    if (otherKind) NoteNameClash(ctx, dir, existing, source, found);
    if (existing && (otherKind || (ctx->duplicateMode == 0 && !newerThanCarried))) {
        if (existing->NameW() != key && TraceLogOpen()) {
            // Two names that differ only in letter case (possible on Linux) or
            // in a trailing dot meet as one: say which one was not taken.
            TraceLine("Skipping \"%s\" (same name as \"%s\" but for letter case or a dot) - %s\n",
                      ToAnsi(key).c_str(), ToAnsi(existing->NameW()).c_str(),
                      ToAnsi(DirectoryPath(dir)).c_str());
        }
        return existing;
    }

    const uint64_t size = (uint64_t(record.sizeHigh) << 32) | record.sizeLow;
    if (TraceLogOpen()) {
        TraceLine("%64s - %10u - %s\n", ToAnsi(longName).c_str(), record.sizeLow,
                  ToAnsi(DirectoryPath(dir)).c_str());
    }
    if (ctx->rockRidge) {
        // Rock Ridge records the whole POSIX name; the other trees take a
        // shorter form of it when the layout is made.
        // (A unit takes at most 3 bytes: most names need no conversion to tell.)
        char utf8[3 * kv::os::kMaxPath];
        if (longName.size() * 3 > size_t(kMaxRockRidgeNameBytes) &&
            kv::os::WideToUtf8(longName, utf8, sizeof utf8) > size_t(kMaxRockRidgeNameBytes)) {
            RefuseName(ctx, longName, u"the name is longer than 255 bytes");
            TraceLine("Skipping file name (longer than 255 bytes)\n");
            return nullptr;
        }
    } else if (longName.size() > size_t(kMaxLongName)) {
        RefuseName(ctx, longName);
        TraceLine("Skipping file name (length > 98)\n");
        return nullptr;
    }
    if (!isDir && size > kMaxFileBytes) {
        RefuseName(ctx, longName);
        TraceLine("Skipping file (size %llu > %llu)\n", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(kMaxFileBytes));
        return nullptr;
    }

    // The 8-bit name: the long name in long-names mode, else the short name. Its
    // length is the bytes it takes, which in a multi-byte code page (UTF-8) is not
    // the count of its characters.
    if (shortName.empty()) shortName = longName.substr(0, 12);
    ToUpper(shortName);
    char name[208];
    const std::u16string_view isoSource =
        ctx->longNames ? longName : std::u16string_view(shortName);
    uint8_t nameLength = ConvertName(isoSource, name, ctx->longNames ? 207 : 14);
    if (!isDir && isoSource.find(u'.') == std::u16string_view::npos) name[nameLength++] = '.';

    // Everything the entry keeps in the name pool is stored before the entry is
    // made or changed, so that a failure leaves the tree as it was.
    const char16_t* names = ctx->names.Store(key, std::string_view(name, nameLength));
    const char16_t* sourceFolder = source.folder;
    if (names && !sourceFolder && source.path && *source.path)
        sourceFolder = ctx->names.StoreTerminated(source.path);
    if (!names || (source.path && *source.path && !sourceFolder)) {
        RefuseName(ctx, longName);
        return nullptr;
    }

    FileNode* node = existing;
    // A replaced entry may change its size: the layout must be made again.
    if (existing) ctx->layoutValid = 0;
    if (newerThanCarried) {
        ctx->replacedCarried.push_back(
            ToAnsi(DirectoryPath(dir) + std::u16string(existing->NameW())));
        TraceLine("Replacing the carried-over \"%s\" by a newer file - %s\n",
                  ToAnsi(existing->NameW()).c_str(), ToAnsi(DirectoryPath(dir)).c_str());
    }
    if (!node) {
        node = CreateFileNode(ctx);
        if (!node) {  // the table is full, or memory ran out
            RefuseName(ctx, longName);
            return nullptr;
        }
    }

    node->names = names;
    node->nameWLength = static_cast<uint8_t>(key.size());
    node->nameLength = nameLength;
    node->modified = ImageCalendar(ctx, record.lastWriteTime);
    node->size = size;
    // An empty path keeps the source an entry has.
    if (sourceFolder) {
        node->sourceFolder = sourceFolder;
        node->sourceInFolder = source.folder != nullptr;
    } else if (!source.path) {
        node->sourceFolder = nullptr;
        node->sourceInFolder = 0;
    }
    node->wideSource = wideSource != 0;
    node->extent = extent;
    node->imported = extent != 0 ? 1 : 0;
    node->carried = ctx->importing ? 1 : 0;
    node->attributes = record.attributes;
    // A replaced entry takes its bytes from its new source, not from a callback
    // it had before (AddFileEntry sets its own afterwards).
    node->readCallback = nullptr;
    node->callbackUser = nullptr;
    if (!existing) LinkEntry(dir, node);
    if (existing) {
        ctx->linkTexts.erase(node);         // a replaced link is a link no more
        ctx->carriedRockRidge.erase(node);  // nor is it stored as the old file was
        ctx->posix.Erase(node);             // a replaced entry has its new source's attributes
    }
    if (ctx->rockRidge) {
        if (!isDir && node->HasSource())
            KeepPosixAttributes(ctx, node, found, [node] { return node->SourcePath(); });
    }
    return node;
}

}  // namespace

FileNode* AddNode(ImageContext* ctx, DirNode* dir, const FindDataW& record,
                  const char16_t* sourcePath, uint32_t extent, int wideSource) {
    return AddEntry(ctx, dir, record, {nullptr, sourcePath}, extent, wideSource);
}

DirNode* EnsureDirectory(ImageContext* ctx, DirNode* parent, const FindDataW& record) {
    const std::u16string_view longName = FieldView(record.name, kv::os::kMaxPath);
    if (FileNode* found = FindEntry(parent, longName); found && found->directory)
        return found->directory;

    // A full directory table refuses the folder before its entry is made, so
    // that no entry is left without its directory.
    if (ctx->dirCount >= kMaxDirNodes) {
        RefuseName(ctx, longName,
                   u"a disc holds at most " + kv::os::Utf8ToWide(std::to_string(kMaxDirNodes)) +
                       u" folders");
        return nullptr;
    }
    FileNode* entry = AddNode(ctx, parent, record, nullptr, 0, 1);
    if (!entry) return nullptr;
    if (entry->directory) return entry->directory;
    if (!IsDirectory(record) || !(entry->attributes & kv::os::kAttrDirectory)) {
        // A file of that name is in the way.
        return nullptr;
    }
    DirNode* dir = CreateDirNode(ctx);
    if (!dir) {
        RefuseName(ctx, longName);
        return nullptr;
    }
    entry->directory = dir;

    std::u16string shortName(FieldView(record.shortName, kv::os::kShortNameChars));
    if (shortName.empty()) shortName = longName.substr(0, 13);
    ToUpper(shortName);
    dir->nameLength = ConvertName(shortName, dir->name, 14);
    if (dir->nameLength == 0) {
        std::strcpy(dir->name, "________.___");
        dir->nameLength = 12;
    }
    // The entry's wide name (a directory's gets no dot) is the directory's.
    dir->nameWData = entry->names;
    dir->nameWLength = entry->nameWLength;
    dir->parent = parent;
    return dir;
}

DirNode* MakeDirectoryPath(ImageContext* ctx, DirNode* dir, std::u16string_view path) {
    if (path.empty()) return ctx->root;
    return WalkDirectoryPath(dir, path, [ctx](DirNode* parent, std::u16string_view name) {
        return EnsureDirectory(ctx, parent, FolderRecord(ctx, name));
    });
}

DirNode* ScanFolder(ImageContext* ctx, DirNode* dir, std::u16string_view sourceFolder,
                    std::u16string_view pattern, int recurse, int keepSourcePath, int wide) {
    std::u16string folder(sourceFolder);
    if (!folder.empty() && folder.back() == kSep) folder.pop_back();

    if (keepSourcePath && !folder.empty()) {
        std::u16string kept = KeptPath(folder);
        dir = kept == u"\\" ? ctx->root : MakeDirectoryPath(ctx, dir, kept);
        if (!dir) return nullptr;
    }

    // With the pattern "*.*" the files are exactly the non-folders of the first
    // listing: keep them from there instead of listing the folder twice.
    const bool everyFile = pattern == u"*.*";
    std::vector<FindDataW> files;
    FindDataW record;
    if (recurse == 1) {
        SearchGuard search{FindFirstEntry(folder + u"/*.*", &record, wide)};
        for (bool more = search.h != nullptr; more; more = FindNextEntry(search.h, &record, wide)) {
            std::u16string_view name = FieldView(record.name, kv::os::kMaxPath);
            if (!IsDirectory(record)) {
                if (everyFile) files.push_back(record);
                continue;
            }
            if (IsDotOrDotDot(name)) continue;
            const size_t clashes = ctx->nameClashes.size();
            DirNode* sub = EnsureDirectory(ctx, dir, record);
            // A file of that name came first: it stays, and the clash is noted.
            if (!sub && ctx->nameClashes.size() > clashes) continue;
            if (!sub) return nullptr;
            std::u16string subFolder = folder + kSep;
            subFolder += name;
            KeepPosixAttributes(ctx, sub, record, [&subFolder] { return subFolder; });
            if (!ScanFolder(ctx, sub, subFolder, pattern, 1, 0, wide)) return nullptr;
        }
    }

    // The folder part of the source paths, shared by every file of the folder.
    const std::u16string path = folder + kSep;
    const char16_t* kept = ctx->names.StoreTerminated(path);
    if (!kept) {
        RefuseName(ctx, path);
        return nullptr;
    }
    auto addFile = [&](const FindDataW& r) {
        if (AddEntry(ctx, dir, r, {kept, nullptr}, 0, wide)) return true;
        ctx->lastError = kErrorInvalidName;
        return false;
    };
    if (recurse == 1 && everyFile) {
        for (const FindDataW& r : files)
            if (!addFile(r)) return nullptr;
        return dir;
    }
    SearchGuard search{FindFirstEntry(path + std::u16string(pattern), &record, wide)};
    for (bool more = search.h != nullptr; more; more = FindNextEntry(search.h, &record, wide)) {
        if (!IsDirectory(record) && !addFile(record)) return nullptr;
    }
    return dir;
}

// ---- the facade's operations

FileNode* AddFile(ImageContext* ctx, const char16_t* targetPath, const char16_t* sourceFile) {
    if (!targetPath || !sourceFile) return nullptr;
    FindDataW record;
    if (!SearchOne(sourceFile, &record)) return nullptr;
    // A folder is added with AddFolder; as a file entry it would have no directory.
    if (IsDirectory(record)) return nullptr;
    DirNode* dir = LookupDirectory(ctx, targetPath);
    if (!dir) return nullptr;
    if (kv::os::WideLength(sourceFile) > 96) return nullptr;
    return AddNode(ctx, dir, record, sourceFile, 0, 1);
}

FileNode* AddFile(ImageContext* ctx, const char* targetPath, const char* sourceFile) {
    if (!targetPath || !sourceFile) return nullptr;
    FindDataW record;
    if (!SearchOne(sourceFile, &record)) return nullptr;
    if (IsDirectory(record)) return nullptr;
    DirNode* dir = LookupDirectory(ctx, AnsiString(targetPath));
    if (!dir) return nullptr;
    return AddNode(ctx, dir, record, kv::os::AnsiNameToWide(sourceFile).c_str(), 0, 0);
}

namespace {
FileNode* AddFileAsRecord(ImageContext* ctx, DirNode* dir, FindDataW record,
                          const std::u16string& source, const std::u16string& longName,
                          const std::u16string& shortName, int wide) {
    if (IsDirectory(record)) return nullptr;
    // Names that do not fit the record are refused rather than cut.
    if (!SetField(record.name, kv::os::kMaxPath, longName.c_str()) ||
        !SetField(record.shortName, kv::os::kShortNameChars, shortName.c_str()))
        return nullptr;
    return AddNode(ctx, dir, record, source.c_str(), 0, wide);
}
}  // namespace

FileNode* AddFileAs(ImageContext* ctx, const char16_t* targetPath, const char16_t* sourceFile,
                    const char16_t* longName, const char16_t* shortName) {
    if (!targetPath || !sourceFile || !longName || !shortName) return nullptr;
    FindDataW record;
    if (!SearchOne(sourceFile, &record)) return nullptr;
    DirNode* dir = LookupDirectory(ctx, targetPath);
    if (!dir) return nullptr;
    return AddFileAsRecord(ctx, dir, record, sourceFile, longName, shortName, 1);
}

FileNode* AddFileAs(ImageContext* ctx, const char* targetPath, const char* sourceFile,
                    const char* longName, const char* shortName) {
    if (!targetPath || !sourceFile || !longName || !shortName) return nullptr;
    FindDataW record;
    if (!SearchOne(sourceFile, &record)) return nullptr;
    DirNode* dir = LookupDirectory(ctx, AnsiString(targetPath));
    if (!dir) return nullptr;
    return AddFileAsRecord(ctx, dir, record, AnsiString(sourceFile), AnsiString(longName),
                           AnsiString(shortName), 0);
}

FileNode* AddFileEntry(ImageContext* ctx, const char16_t* targetPath, FindDataW record,
                       ReadCallback callback, void* user) {
    if (!targetPath) return nullptr;
    // A memory file needs its callback (else its sectors would be left unfilled),
    // and a folder is made with CreateFolder.
    const uint64_t size = (uint64_t(record.sizeHigh) << 32) | record.sizeLow;
    if (IsDirectory(record) || (!callback && size != 0)) return nullptr;
    DirNode* dir = LookupDirectory(ctx, targetPath);
    if (!dir) return nullptr;
    FileNode* node = AddNode(ctx, dir, record, nullptr, 0, 1);
    if (node && !node->directory) {
        node->readCallback = callback;
        node->callbackUser = user;
    }
    return node;
}

FileNode* AddFileEntry(ImageContext* ctx, const char* targetPath, FindDataA record,
                       ReadCallback callback, void* user) {
    if (!targetPath) return nullptr;
    FindDataW wide;
    FindDataToWide(record, &wide);
    return AddFileEntry(ctx, AnsiString(targetPath).c_str(), wide, callback, user);
}

DirNode* CreateFolder(ImageContext* ctx, const char16_t* parentPath, const char16_t* name) {
    if (!parentPath || !name) return nullptr;
    DirNode* parent = LookupDirectory(ctx, parentPath);
    if (!parent) return nullptr;
    return EnsureDirectory(ctx, parent, FolderRecord(ctx, name));
}

DirNode* CreateFolder(ImageContext* ctx, const char* parentPath, const char* name) {
    if (!parentPath || !name) return nullptr;
    char16_t parentW[2048];
    char16_t nameW[256];
    kv::os::AnsiToWide(parentPath, -1, parentW, 2048);
    kv::os::AnsiToWide(name, -1, nameW, 256);
    return CreateFolder(ctx, parentW, nameW);
}

DirNode* CreateFolder(ImageContext* ctx, const char16_t* parentPath, const char16_t* name,
                      const char16_t* sourceFolder) {
    if (!parentPath || !name || !sourceFolder) return nullptr;
    DirNode* parent = LookupDirectory(ctx, parentPath);
    FindDataW record;
    if (!parent || !SearchOne(sourceFolder, &record) || !IsDirectory(record))
        return CreateFolder(ctx, parentPath, name);
    // The folder's own time and (with Rock Ridge) attributes, under `name`.
    if (!SetField(record.name, kv::os::kMaxPath, name)) return nullptr;
    record.shortName[0] = 0;
    DirNode* dir = EnsureDirectory(ctx, parent, record);
    if (dir)
        KeepPosixAttributes(ctx, dir, record,
                            [sourceFolder] { return std::u16string(sourceFolder); });
    return dir;
}

DirNode* CreateFolder(ImageContext* ctx, const char* parentPath, const char* name,
                      const char* sourceFolder) {
    if (!parentPath || !name || !sourceFolder) return nullptr;
    return CreateFolder(ctx, AnsiString(parentPath).c_str(), AnsiString(name).c_str(),
                        kv::os::AnsiNameToWide(sourceFolder).c_str());
}

DirNode* AddFolder(ImageContext* ctx, const char16_t* targetPath, const char16_t* sourceFolder,
                   const char16_t* pattern, int recurse, int keepSourcePath) {
    if (!targetPath || !sourceFolder || !pattern) return nullptr;
    DirNode* dir = LookupDirectory(ctx, targetPath);
    if (!dir) return nullptr;
    kv::os::ListingScope scan;  // each folder's listing serves both of its searches
    return ScanFolder(ctx, dir, sourceFolder, pattern, recurse, keepSourcePath, 1);
}

DirNode* AddFolder(ImageContext* ctx, const char* targetPath, const char* sourceFolder,
                   const char* pattern, int recurse, int keepSourcePath) {
    if (!targetPath || !sourceFolder || !pattern) return nullptr;
    DirNode* dir = LookupDirectory(ctx, AnsiString(targetPath));
    if (!dir) return nullptr;
    kv::os::ListingScope scan;  // each folder's listing serves both of its searches
    return ScanFolder(ctx, dir, sourceFolder ? kv::os::AnsiNameToWide(sourceFolder) : u"",
                      AnsiString(pattern), recurse, keepSourcePath, 0);
}

// ---- symbolic links

namespace {
// The longest link text kept: longer ones the readers refuse (libisofs) or
// fail on (isoinfo).
constexpr size_t kMaxLinkText = 1023;
}  // namespace

FileNode* AddLinkNode(ImageContext* ctx, DirNode* dir, const FindDataW& found,
                      std::string_view text, const kv::os::PosixStatus* status) {
    const std::u16string_view name = FieldView(found.name, kv::os::kMaxPath);
    if (!ctx->rockRidge) {
        RefuseName(ctx, name, u"a symbolic link is kept only in a Rock Ridge tree");
        return nullptr;
    }
    if (text.empty() || text.size() > kMaxLinkText || text.find('\0') != std::string_view::npos) {
        RefuseName(ctx, name, u"the symbolic link's text is empty or longer than 1023 bytes");
        return nullptr;
    }
    FindDataW record = found;
    record.attributes = kv::os::kAttrNormal;
    record.sizeHigh = record.sizeLow = 0;
    // An entry of that name that stays (duplicates not replaced) stays what it is.
    FileNode* existing = FindFileOrDirectory(dir, name, false);
    FileNode* node = AddEntry(ctx, dir, record, {}, 0, 1);
    if (!node || node->directory || (existing == node && ctx->duplicateMode == 0)) return node;
    ctx->linkTexts[node] = std::string(text);
    kv::os::PosixStatus st;
    if (status) st = *status;
    st.mode = S_IFLNK | (status ? status->mode & 07777 : 0777);
    ctx->posix.Set(node, st);
    return node;
}

FileNode* AddSymbolicLink(ImageContext* ctx, const char16_t* targetPath,
                          const char16_t* sourceLink) {
    if (!targetPath || !sourceLink) return nullptr;
    kv::os::PosixStatus status;
    FindDataW record{};
    std::string text;
    if (!kv::os::ReadSymbolicLink(kv::os::WideToUtf8(sourceLink).c_str(), &status,
                                  &record.lastWriteTime, &text)) {
        SetCurrentFileName(ctx, sourceLink);
        ctx->lastError = kErrorFileOpen;
        return nullptr;
    }
    DirNode* dir = LookupDirectory(ctx, targetPath);
    if (!dir) return nullptr;
    std::u16string_view name(sourceLink);
    while (name.size() > 1 && name.back() == kSep) name.remove_suffix(1);
    name.remove_prefix(name.rfind(kSep) + 1);  // npos + 1 is 0: the whole
    if (name.size() >= size_t(kv::os::kMaxPath)) {
        RefuseName(ctx, name);
        return nullptr;
    }
    std::memcpy(record.name, name.data(), name.size() * sizeof(char16_t));
    record.lastAccessTime = status.accessTime;
    record.creationTime = status.changeTime;
    return AddLinkNode(ctx, dir, record, text, &status);
}

FileNode* AddSymbolicLink(ImageContext* ctx, const char* targetPath, const char* sourceLink) {
    if (!targetPath || !sourceLink) return nullptr;
    return AddSymbolicLink(ctx, AnsiString(targetPath).c_str(),
                           kv::os::AnsiNameToWide(sourceLink).c_str());
}
