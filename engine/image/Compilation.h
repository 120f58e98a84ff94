// The compilation tree: creating and emptying it, finding directories by path,
// and the options that shape the image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/image/ImageContext.h"
#include "platform/kernel/Time.h"

ImageContext* CreateImageContext();
void DestroyImageContext(ImageContext* ctx);

// Empties the compilation and creates its root; mode 1 also turns long-names mode
// on. Returns mode.
int ResetCompilation(ImageContext* ctx, int mode = 0, int unused = 0);

int SetVolumeLabel(ImageContext* ctx, const char* label);
int SetVolumeLabel(ImageContext* ctx, const char16_t* label);
const char* GetVolumeLabel(ImageContext* ctx);
const char16_t* GetVolumeLabelW(ImageContext* ctx);
int SetJoliet(ImageContext* ctx, int on);
int GetJoliet(ImageContext* ctx);
int SetUdfBridge(ImageContext* ctx, int on);
int GetUdfBridge(ImageContext* ctx);
// Rock Ridge entries in the ISO 9660 tree: POSIX names, modes, owners and times.
// Off by default; files and folders added while it is on keep their attributes.
int SetRockRidge(ImageContext* ctx, int on);
int GetRockRidge(ImageContext* ctx);
int SetDuplicateMode(ImageContext* ctx, int mode);
int GetDuplicateMode(ImageContext* ctx);
int SetReservedOption(ImageContext* ctx, int value);
int GetReservedOption(ImageContext* ctx);
// A reproducible image: with `seconds` (since 1970-01-01 UTC, at least 0) the
// volume, folder and UDF dates come from it instead of the clock, file times
// past it are clamped to it, and every date is recorded in UTC; -1 returns to
// the clock and local time. Returns 0 for a value below -1.
int SetSourceDateEpoch(ImageContext* ctx, int64_t seconds);
// Now as the image records it (a file time): the source date epoch when set.
uint64_t ImageNow(const ImageContext* ctx);
// A source file's time as the image records it: clamped to the source date
// epoch when set.
uint64_t ImageFileTime(const ImageContext* ctx, uint64_t fileTime);
// A source file's time in the calendar the image's dates use (local time, or
// UTC for a reproducible image), clamped as ImageFileTime.
kv::os::CalendarTime ImageCalendar(const ImageContext* ctx, uint64_t fileTime);
int SetBootImage(ImageContext* ctx, const char* path);
const char* GetBootImage(ImageContext* ctx);
int GetFileCount(ImageContext* ctx);
int GetFolderCount(ImageContext* ctx);

// "\" and "" name the root; "\a\b", "a\b" and "\a\b\" name the same directory.
DirNode* LookupDirectory(ImageContext* ctx, std::u16string_view path);

// Walks a compilation path from `start`: a run of backslashes is skipped, the
// characters up to the next backslash (or the end) name the next directory, and
// `step(directory, name)` gives it (null ends the walk with null). The walk ends
// after the component that reaches the end or that one trailing backslash follows.
template <class Step>
DirNode* WalkDirectoryPath(DirNode* start, std::u16string_view path, Step step) {
    DirNode* cur = start;
    size_t pos = 0;
    for (;;) {
        while (pos < path.size() && path[pos] == u'\\') ++pos;
        size_t end = path.find(u'\\', pos);
        if (end == std::u16string_view::npos) end = path.size();
        cur = step(cur, path.substr(pos, end - pos));
        if (!cur || end + 1 >= path.size()) return cur;
        pos = end;
    }
}

// "\" for the root, else "\a\b\".
std::u16string DirectoryPath(const DirNode* dir);

// A new node appended to `files` (not yet linked into a directory); null when the
// table is full or memory is short.
FileNode* CreateFileNode(ImageContext* ctx);
// A new directory appended to `dirs` and `pathTableDirs`; null when the table is full.
DirNode* CreateDirNode(ImageContext* ctx);
// Appends an entry at the end of a directory's list.
void LinkEntry(DirNode* dir, FileNode* entry);
// The first entry whose wide name equals `name` without regard to case.
FileNode* FindEntry(DirNode* dir, std::u16string_view name);
FileNode* LastEntry(DirNode* dir);

// Gives every entry of `dir` whose name is longer than `limit(name)` units a
// shorter form for a tree whose identifiers hold no more: the name cut there
// with its extension kept (a surrogate pair is never split) and, when that
// meets the name of another entry of `dir` (letter case aside), "~2", "~3" ...
// before the extension. `keep(entry, form)` receives each one.
void ShortenNames(const DirNode* dir, size_t (*limit)(std::u16string_view name),
                  const std::function<void(const FileNode*, std::u16string)>& keep);
