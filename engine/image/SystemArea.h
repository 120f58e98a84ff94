// The leading structures of an image, made once the image's first block on the
// disc (sessionStartLba) is known: the 16-sector system area, the volume
// descriptors (ISO 9660 primary, El Torito boot record, enhanced, Joliet
// supplementary, terminator), the UDF bridge's volume structures and both
// pairs of path tables, built in memory; then both directory trees (with the
// Rock Ridge continuation areas) and the El Torito boot catalog, padded with
// zero sectors to sector 150, made as they are streamed. Every block address written is absolute:
// sessionStartLba plus the sector the layout gave the structure; extents of
// files imported from a previous session are absolute already.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/image/ImageContext.h"
#include "engine/image/SectorSource.h"

// The maker's web address, recorded as the publisher of every volume: upper case
// in the primary and enhanced descriptors, lower case (UCS-2, at most 32
// characters) in the Joliet descriptor.
inline constexpr char kPublisherWebAddress[] = "www.korvath.org";

// Builds `systemArea` from the last layout: the structures before the ISO 9660
// directories (isoDirStart sectors). Returns 0 with lastError 1 when the
// compilation is not laid out.
int BuildSystemArea(ImageContext* ctx);

// The leading structures, LeadingSectors() long: `systemArea` (taken over),
// then the directories and the rest, made as they are read. A directory that
// no longer matches the layout fails the read (ReadFailure: error 1).
std::unique_ptr<SectorSource> LeadingStructureStream(ImageContext* ctx);

// Copies `count` bytes to the end of `systemArea`. Returns 0 and copies nothing
// when they do not fit into the buffer BuildSystemArea allocated.
int AppendToSystemArea(ImageContext* ctx, const void* bytes, uint32_t count);
