// Importing the directory tree of a previous session from the disc in the drive,
// so that a new session repeats the old files (their data stays where it is on
// the disc) beside the files added to it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/image/ImageContext.h"
#include "engine/image/SessionImportTree.h"

// Imports the tree of session `session` (0: the last complete session) of the
// disc in ctx->device under the directory `targetPath` of the compilation (the
// root when it names none). The tree read is the session's Joliet tree; without
// one, the primary ISO 9660 tree by its Rock Ridge names where it has them,
// else by its identifiers without version and trailing dot. Directories are
// merged into the compilation's and files become imported entries at their old
// disc blocks, both under the duplicate policy. After an import the whole
// compilation is listed on standard output, one line per entry, three spaces of
// indent per directory level.
//
// Returns the session number used (the number given, or the last session's
// number); 0 when the disc holds no complete session, and 0 without touching
// anything while a recording or an erase runs. -1 (error kErrorNoSessionTree)
// when the session has volume descriptors but no tree lists anything: a
// session made on top would hide the old files.
// -1 (error kErrorNotImported, the reason in importRefusal) when the disc
// holds a file system the import cannot carry over (a UDF volume without an
// ISO 9660 session). 0 also when the session holds no file system at all.
int ImportSession(ImageContext* ctx, int session, const char16_t* targetPath);
// The 8-bit form: the path is converted from the process code page.
int ImportSession(ImageContext* ctx, int session, const char* targetPath);

// Whether the disc holds a file system from block `start`: ISO 9660 volume
// descriptors among blocks start+16 to start+31, or a UDF volume (its
// recognition sequence there, or an anchor at start+256 or at the disc's last
// block).
bool HoldsFileSystem(DeviceContext* dev, uint32_t start);
// The blocks of the UDF anchors from block `start` on that HoldsFileSystem
// finds without a recognition sequence (start+256, the disc's last block),
// those that hold one.
std::vector<uint32_t> UdfAnchorBlocks(DeviceContext* dev, uint32_t start);
