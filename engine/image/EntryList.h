// The compilation's entries as front ends see them: one record per file,
// folder and symbolic link, with its path, where its data comes from and the
// attributes the compilation keeps. Reads the tree and changes nothing.
#pragma once

#include "engine/image/ImageContext.h"

// Calls `callback` for every entry of the compilation, a folder before what it
// holds, the entries of a folder in the order they were added. Returns the
// number of entries.
int ListEntries(const ImageContext* ctx, EntryCallback callback, void* user);
