// The 8-bit identifiers of the ISO 9660 tree: one directory never records two
// entries under the same identifier.
#pragma once

#include <cstdint>

#include "engine/image/ImageContext.h"

// Gives every entry whose ISO 9660 identifier an earlier entry of its directory
// already has (letters compared upper-cased, a file's trailing dot ignored) a
// short name of its own, made from its long name as a folder listing makes short
// names (BASE~N.EXT); a renamed subdirectory takes that name in the path tables
// too. The first entry of each identifier keeps it, so a directory without such
// a clash keeps every byte. Returns the entries renamed.
uint32_t MakeIsoNamesUnique(ImageContext* ctx);

// Gives every entry whose name is longer than a Joliet identifier holds (with
// Rock Ridge names may be) the shorter form the Joliet tree and its path
// tables record, unique in its folder (ImageContext::jolietNames).
void ShortenJolietNames(ImageContext* ctx);
