// The compilation tree: creating and emptying it, finding directories by path,
// and the options that shape the image.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/image/ImageContext.h"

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
