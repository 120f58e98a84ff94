// Growing the compilation: disk files, memory files, empty folders and whole disk
// folders. Every operation exists in an 8-bit form (process code page) and a
// wide form (UTF-16). Target paths are paths inside the compilation ("\a\b");
// source paths are native Linux paths.
#pragma once

#include <string_view>

#include "engine/image/ImageContext.h"

FileNode* AddFile(ImageContext* ctx, const char* targetPath, const char* sourceFile);
FileNode* AddFile(ImageContext* ctx, const char16_t* targetPath, const char16_t* sourceFile);

FileNode* AddFileAs(ImageContext* ctx, const char* targetPath, const char* sourceFile,
                    const char* longName, const char* shortName);
FileNode* AddFileAs(ImageContext* ctx, const char16_t* targetPath, const char16_t* sourceFile,
                    const char16_t* longName, const char16_t* shortName);

FileNode* AddFileEntry(ImageContext* ctx, const char* targetPath, kv::os::FindDataA record,
                       ReadCallback callback, void* user);
FileNode* AddFileEntry(ImageContext* ctx, const char16_t* targetPath, kv::os::FindDataW record,
                       ReadCallback callback, void* user);

// Adds the symbolic link `sourceLink` itself (not what it points to) under
// `targetPath`, by its own name, text, owner, mode and times. Links are kept
// only with Rock Ridge on (else error 10 with the reason).
FileNode* AddSymbolicLink(ImageContext* ctx, const char* targetPath, const char* sourceLink);
FileNode* AddSymbolicLink(ImageContext* ctx, const char16_t* targetPath,
                          const char16_t* sourceLink);

DirNode* CreateFolder(ImageContext* ctx, const char* parentPath, const char* name);
DirNode* CreateFolder(ImageContext* ctx, const char16_t* parentPath, const char16_t* name);
// Creates the folder `name` with the time and (with Rock Ridge) the attributes
// of the folder `sourceFolder` on disk, whose contents are not added.
DirNode* CreateFolder(ImageContext* ctx, const char* parentPath, const char* name,
                      const char* sourceFolder);
DirNode* CreateFolder(ImageContext* ctx, const char16_t* parentPath, const char16_t* name,
                      const char16_t* sourceFolder);

DirNode* AddFolder(ImageContext* ctx, const char* targetPath, const char* sourceFolder,
                   const char* pattern, int recurse, int keepSourcePath);
DirNode* AddFolder(ImageContext* ctx, const char16_t* targetPath, const char16_t* sourceFolder,
                   const char16_t* pattern, int recurse, int keepSourcePath);

// Engine-internal steps, also used by the session import.
// Adds or replaces one entry of `dir`. `extent` != 0 marks an entry whose data
// already lies on the disc at that block. `sourcePath` is where its bytes are
// read from (null: nowhere; empty: where the replaced entry read them).
FileNode* AddNode(ImageContext* ctx, DirNode* dir, const kv::os::FindDataW& record,
                  const char16_t* sourcePath, uint32_t extent, int wideSource);
// Adds or replaces one symbolic link of `dir` holding `text`, with `status`
// (mode bits, owner, times; null: defaults) for its Rock Ridge entries.
FileNode* AddLinkNode(ImageContext* ctx, DirNode* dir, const kv::os::FindDataW& record,
                      std::string_view text, const kv::os::PosixStatus* status);
DirNode* EnsureDirectory(ImageContext* ctx, DirNode* parent, const kv::os::FindDataW& record);
DirNode* MakeDirectoryPath(ImageContext* ctx, DirNode* dir, std::u16string_view relativePath);
DirNode* ScanFolder(ImageContext* ctx, DirNode* dir, std::u16string_view sourceFolder,
                    std::u16string_view pattern, int recurse, int keepSourcePath, int wide);
