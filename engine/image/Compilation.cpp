/*
 * Builds, empties and searches the compilation tree and keeps the options that shape the image.
 * ResetCompilation drops all nodes and makes a new root that is its own parent, which is where
 * upward walks stop. Nodes come from NewNode, which stores them in a deque so that their addresses
 * stay fixed, and creating one marks the layout invalid. LinkEntry then puts an entry into its
 * folder, and FindEntry searches that folder by list walk or, when it is large, by hash index.
 */
#include "engine/image/Compilation.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/kernel/File.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"

namespace {

// The boot image sizes El Torito knows: no emulation (one sector) and the three
// diskette emulations.
constexpr int64_t kBootImageSizes[] = {2048, 1228800, 1474560, 2949120};

// Directories with more entries than this keep a hash index beside their list.
constexpr uint32_t kIndexThreshold = 64;

// Raises each UTF-16 unit on its own, so the key has as many units as the name. Index keys and
// lookups must both pass through here, or names differing only in case would not meet.
std::u16string FoldName(std::u16string_view name) {
    std::u16string key(name);
    for (auto& c : key) c = kv::os::WideToUpper(c);
    return key;
}

// The tables hold plain pointers into the two stores and the name pool, so they are emptied
// together. Options such as the label and the tree switches are not touched.
void FreeNodes(ImageContext* ctx) {
    ctx->fileStore.clear();
    ctx->dirStore.clear();
    ctx->names.Clear();
    ctx->files.clear();
    ctx->dirs.clear();
    ctx->pathTableDirs.clear();
    ctx->posix.Clear();
    ctx->linkTexts.clear();
    ctx->carriedRockRidge.clear();
    ctx->jolietNames.clear();
    ctx->udfNames.clear();
    ctx->replacedCarried.clear();
    ctx->nameClashes.clear();
    ctx->fileCount = 0;
    ctx->dirCount = 0;
    ctx->root = nullptr;
}

// Copies a NUL-terminated UTF-16 string into a field of `cap` units, cut so that
// the terminator fits and no surrogate pair is split.
size_t CopyWideField(char16_t* dst, size_t cap, const char16_t* src) {
    size_t n = kv::os::WideLength(src);
    // One unit is kept for the terminator: with a cap of 32, a 40-unit text keeps 31 units, or 30
    // when the 31st is the first half of a surrogate pair.
    if (n > cap - 1) {
        n = cap - 1;
        if (n > 0 && src[n - 1] >= 0xD800 && src[n - 1] <= 0xDBFF) --n;
    }
    std::memcpy(dst, src, n * sizeof(char16_t));
    dst[n] = 0;
    return n;
}

// A new node in `store`, appended to every table of `tables`; null when memory
// is short, and then neither the store nor any table has changed.
template <class Node>
Node* NewNode(std::deque<Node>& store, std::initializer_list<std::vector<Node*>*> tables) {
    try {
        store.emplace_back();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Node* node = &store.back();
    // Counts the tables that already hold the node, so that a failed append undoes just those. If
    // the second of two tables fails, the count is 1: the first table is popped, the loop breaks
    // at the second, and the node leaves the store last.
    size_t appended = 0;
    try {
        for (std::vector<Node*>* table : tables) {
            table->push_back(node);
            ++appended;
        }
    } catch (const std::bad_alloc&) {
        for (std::vector<Node*>* table : tables) {
            if (appended-- == 0) break;
            table->pop_back();
        }
        store.pop_back();
        return nullptr;
    }
    return node;
}

}  // namespace

ImageContext* CreateImageContext() {
    ImageContext* ctx = new (std::nothrow) ImageContext();
    if (!ctx) return nullptr;
    ctx->joliet = 1;
    ctx->udfBridge = 1;
    // Escape sequences of the primary/enhanced and the Joliet (UCS-2 level 3)
    // volume descriptors.
    std::memcpy(ctx->escapeLevel1, "%/@", 3);
    std::memcpy(ctx->escapeLevel3, "%/E", 3);
    ResetCompilation(ctx, 0);
    return ctx;
}

// The offset from UTC the image's dates are recorded in: 15-minute units, east
// positive, standard time. A reproducible image is dated in UTC, whatever zone
// it is made in.
static int8_t ZoneOffset(const ImageContext* ctx) {
    // The bias counts the other way round from the image's offset, hence the minus sign: a bias of
    // -60 minutes gives 4 units.
    return ctx->sourceDateEpoch >= 0 ? 0 : static_cast<int8_t>(-kv::os::StandardBiasMinutes() / 15);
}

void DestroyImageContext(ImageContext* ctx) {
    if (!ctx) return;
    FreeNodes(ctx);
    delete ctx;
}

// Volume label, Joliet, UDF and Rock Ridge switches and the source date epoch survive a reset; the
// tree, boot image path, kept boot catalog and system area do not.
int ResetCompilation(ImageContext* ctx, int mode, int /*unused*/) {
    ctx->tzOffset = ZoneOffset(ctx);
    ctx->roundTo32 = 1;
    FreeNodes(ctx);
    ctx->systemArea.reset();
    DirNode* root = CreateDirNode(ctx);
    if (root) {
        // The root is its own parent. DirectoryPath relies on this to recognise it and to end its
        // climb.
        root->parent = root;
        std::strcpy(root->name, "ROOT_DIR");
        root->nameLength = 8;
        ctx->root = root;
    }
    ctx->bootImagePath[0] = '\0';
    ctx->keptBootCatalog.clear();
    ctx->systemAreaBytes = 0;
    // Other modes leave the setting as it was; none turns it off.
    if (mode == 1) ctx->longNames = 1;
    return mode;
}

int SetSourceDateEpoch(ImageContext* ctx, int64_t seconds) {
    if (seconds < -1) return 0;
    ctx->sourceDateEpoch = seconds;
    ctx->tzOffset = ZoneOffset(ctx);
    // A layout prepared under the earlier clock no longer counts as valid.
    ctx->layoutValid = 0;
    return 1;
}

uint64_t ImageNow(const ImageContext* ctx) {
    return ctx->sourceDateEpoch >= 0 ? kv::os::UnixToFileTime(ctx->sourceDateEpoch, 0)
                                     : kv::os::NowFileTime();
}

uint64_t ImageFileTime(const ImageContext* ctx, uint64_t fileTime) {
    // Only times later than the epoch change; earlier ones pass through, and without an epoch
    // every time does.
    return ctx->sourceDateEpoch >= 0 ? std::min(fileTime, ImageNow(ctx)) : fileTime;
}

kv::os::CalendarTime ImageCalendar(const ImageContext* ctx, uint64_t fileTime) {
    return ctx->sourceDateEpoch >= 0 ? kv::os::FileTimeToCalendar(ImageFileTime(ctx, fileTime))
                                     : kv::os::FileTimeToLocalCalendar(fileTime);
}

int SetVolumeLabel(ImageContext* ctx, const char* label) {
    if (!label) {
        ctx->volumeLabel[0] = '\0';
        return 0;
    }
    size_t stored = kv::os::AnsiToWide(label, -1, ctx->volumeLabelW, 32);
    // A label of up to 31 bytes is kept byte for byte instead of being converted back from the
    // wide form.
    if (std::strlen(label) < sizeof ctx->volumeLabel) {
        std::strcpy(ctx->volumeLabel, label);
    } else {
        // Too long for the field: cut it at a whole character.
        kv::os::WideToAnsi(ctx->volumeLabelW, -1, ctx->volumeLabel, sizeof ctx->volumeLabel);
    }
    return static_cast<int>(stored);
}

int SetVolumeLabel(ImageContext* ctx, const char16_t* label) {
    if (!label) {
        ctx->volumeLabel[0] = '\0';
        return 0;
    }
    CopyWideField(ctx->volumeLabelW, 32, label);
    // Converted from the stored copy, not from the argument, so both labels are cut at the same
    // place.
    return static_cast<int>(
        kv::os::WideToAnsi(ctx->volumeLabelW, -1, ctx->volumeLabel, sizeof ctx->volumeLabel));
}

const char* GetVolumeLabel(ImageContext* ctx) {
    return ctx->volumeLabel;
}
const char16_t* GetVolumeLabelW(ImageContext* ctx) {
    return ctx->volumeLabelW;
}
int SetJoliet(ImageContext* ctx, int on) {
    return ctx->joliet = on;
}
int GetJoliet(ImageContext* ctx) {
    return ctx->joliet;
}
int SetUdfBridge(ImageContext* ctx, int on) {
    return ctx->udfBridge = on;
}
int GetUdfBridge(ImageContext* ctx) {
    return ctx->udfBridge;
}
int SetRockRidge(ImageContext* ctx, int on) {
    // Any nonzero value is stored as 1, while the neighbouring setters keep the number they are
    // given. Each returns what it stored.
    return ctx->rockRidge = on ? 1 : 0;
}
int GetRockRidge(ImageContext* ctx) {
    return ctx->rockRidge;
}
int SetDuplicateMode(ImageContext* ctx, int mode) {
    return ctx->duplicateMode = mode;
}
int GetDuplicateMode(ImageContext* ctx) {
    return ctx->duplicateMode;
}
int SetReservedOption(ImageContext* ctx, int value) {
    return ctx->reservedOption = value;
}
int GetReservedOption(ImageContext* ctx) {
    return ctx->reservedOption;
}
const char* GetBootImage(ImageContext* ctx) {
    return ctx->bootImagePath;
}
int GetFileCount(ImageContext* ctx) {
    return ctx->fileCount;
}
int GetFolderCount(ImageContext* ctx) {
    return ctx->dirCount;
}

int SetBootImage(ImageContext* ctx, const char* path) {
    if (!path) return 0;
    // Cleared before the checks, so a path refused below leaves no boot image selected. A null
    // path returns earlier and keeps the previous one.
    ctx->bootImagePath[0] = '\0';
    // A path that does not fit the field is refused rather than cut: a cut path
    // would name another file.
    if (std::strlen(path) >= sizeof ctx->bootImagePath) return 0;
    kv::os::File f;
    if (!f.Open(path, kv::os::OpenMode::ReadExisting)) return 0;
    int64_t size = f.Size();
    f.Close();
    for (int64_t accepted : kBootImageSizes) {
        if (size == accepted) {
            ctx->bootImageSize = static_cast<int32_t>(size);
            std::strcpy(ctx->bootImagePath, path);
            return 1;
        }
    }
    // The size of a refused file is still recorded while the path stays empty; 0 stands for an
    // empty file or a size that does not fit the field.
    ctx->bootImageSize = size > 0 && size < INT32_MAX ? static_cast<int32_t>(size) : 0;
    return 0;
}

DirNode* LookupDirectory(ImageContext* ctx, std::u16string_view path) {
    // The root is answered here because the walk would otherwise look for an entry with an empty
    // name.
    if (path.empty() || path == u"\\") return ctx->root;
    return WalkDirectoryPath(ctx->root, path, [](DirNode* dir, std::u16string_view name) {
        FileNode* entry = FindEntry(dir, name);
        // A file on the path has no directory, so it ends the walk with null just as a missing
        // name does.
        return entry ? entry->directory : nullptr;
    });
}

std::u16string DirectoryPath(const DirNode* dir) {
    if (!dir || dir->parent == dir) return u"\\";
    std::vector<const DirNode*> chain;
    for (const DirNode* d = dir; d->parent != d; d = d->parent) chain.push_back(d);
    std::u16string path = u"\\";
    // The chain was gathered from the folder upwards, so it is read backwards: for b inside a it
    // holds b, a and gives "\a\b\".
    for (size_t i = chain.size(); i-- > 0;) {
        path += chain[i]->NameW();
        path += u'\\';
    }
    return path;
}

FileNode* CreateFileNode(ImageContext* ctx) {
    // The limit is tested before anything is allocated, so a full table leaves the tree and the
    // layout flag unchanged.
    if (ctx->fileCount >= kMaxFileNodes) return nullptr;
    FileNode* node = NewNode(ctx->fileStore, {&ctx->files});
    if (!node) return nullptr;
    ctx->fileCount += 1;
    ctx->layoutValid = 0;
    return node;
}

DirNode* CreateDirNode(ImageContext* ctx) {
    if (ctx->dirCount >= kMaxDirNodes) return nullptr;
    // The node joins both tables or neither. The first one made after a reset is the root, which
    // therefore stands at the front of each.
    DirNode* node = NewNode(ctx->dirStore, {&ctx->dirs, &ctx->pathTableDirs});
    if (!node) return nullptr;
    ctx->dirCount += 1;
    ctx->layoutValid = 0;
    return node;
}

// The entry must already have its name, because the index takes its key here and is not updated if
// the name changes later.
void LinkEntry(DirNode* dir, FileNode* entry) {
    entry->next = nullptr;
    if (dir->lastChild)
        dir->lastChild->next = entry;
    else
        dir->children = entry;
    dir->lastChild = entry;
    dir->childCount += 1;
    // The 65th entry builds the index from the whole list, which already includes it; from the
    // 66th on, only the new entry is added. emplace keeps an existing key, so among equal names
    // the first entry is found, as in the list walk.
    if (dir->childCount == kIndexThreshold + 1) {
        dir->index = std::make_unique<std::unordered_map<std::u16string, FileNode*>>();
        for (FileNode* f = dir->children; f; f = f->next)
            dir->index->emplace(FoldName(f->NameW()), f);
    } else if (dir->childCount > kIndexThreshold + 1) {
        dir->index->emplace(FoldName(entry->NameW()), entry);
    }
}

FileNode* FindEntry(DirNode* dir, std::u16string_view name) {
    // Must use the same threshold as LinkEntry: up to 64 entries there is no index to ask.
    if (dir->childCount > kIndexThreshold) {
        auto it = dir->index->find(FoldName(name));
        return it == dir->index->end() ? nullptr : it->second;
    }
    for (FileNode* f = dir->children; f; f = f->next) {
        if (f->nameWLength == name.size() && kv::os::WideCompareNoCase(f->NameW(), name) == 0)
            return f;
    }
    return nullptr;
}

FileNode* LastEntry(DirNode* dir) {
    return dir->lastChild;
}

void SetCurrentFileName(ImageContext* ctx, std::u16string_view name) {
    const size_t n = std::min(name.size(), std::size(ctx->currentFileName) - 1);
    std::copy_n(name.data(), n, ctx->currentFileName);
    ctx->currentFileName[n] = 0;
}

namespace {

// The longest extension a shortened name keeps, its dot included.
constexpr size_t kKeptExtension = 16;

// Keeps the extension, puts the mark before it and cuts the base to what remains. With a limit of
// 64, mark "~2" and ".txt", the base gets 64 - 6 = 58 units.
std::u16string CutName(std::u16string_view name, size_t limit, std::u16string_view mark) {
    std::u16string_view extension;
    const size_t dot = name.rfind(u'.');
    // A leading dot starts no extension, so ".profile" is all base, and so is a tail of more than
    // 16 units counting its dot.
    if (dot != std::u16string_view::npos && dot > 0 && name.size() - dot <= kKeptExtension)
        extension = name.substr(dot);
    const std::u16string_view base = name.substr(0, name.size() - extension.size());
    // Taking the smaller value first keeps the unsigned subtraction from wrapping when the
    // extension and mark alone exceed the limit.
    const size_t room = limit - std::min(limit, extension.size() + mark.size());
    size_t keep = std::min(room, base.size());
    if (keep > 0 && keep < base.size() && base[keep - 1] >= 0xD800 && base[keep - 1] <= 0xDBFF)
        --keep;
    std::u16string out(base.substr(0, keep));
    out += mark;
    out += extension;
    return out;
}

}  // namespace

void ShortenNames(const DirNode* dir, size_t (*limit)(std::u16string_view name),
                  const std::function<void(const FileNode*, std::u16string)>& keep) {
    // The common case, where every name fits, ends after this pass without building the set.
    bool any = false;
    for (const FileNode* e = dir->children; e && !any; e = e->next)
        any = e->NameW().size() > limit(e->NameW());
    if (!any) return;
    std::unordered_set<std::u16string> taken;
    // Names that fit are reserved before any cut, so a shortened form cannot take the name of an
    // entry that comes later in the list.
    for (const FileNode* e = dir->children; e; e = e->next)
        if (e->NameW().size() <= limit(e->NameW())) taken.insert(FoldName(e->NameW()));
    for (const FileNode* e = dir->children; e; e = e->next) {
        const std::u16string_view name = e->NameW();
        const size_t most = limit(name);
        if (name.size() <= most) continue;
        std::u16string form = CutName(name, most, u"");
        // Each accepted form joins the set too. With a limit of 8, "abcdefgh1.txt" becomes
        // "abcd.txt", and "abcdefgh2.txt" then meets it and becomes "ab~2.txt".
        for (uint32_t n = 2; !taken.insert(FoldName(form)).second; ++n) {
            const std::string mark = "~" + std::to_string(n);
            form = CutName(name, most, std::u16string(mark.begin(), mark.end()));
        }
        keep(e, std::move(form));
    }
}
