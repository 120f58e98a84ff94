// Reading a disc: where a session or the whole disc lies, READ (10) that waits
// out a busy drive, and reading a disc into an image file on a worker thread,
// a failing request read again in smaller steps down to single blocks and the
// blocks that stay unreadable listed. Nothing here writes to the disc.
#pragma once

#include <cstdint>

#include "engine/drive/DeviceContext.h"
#include "engine/image/ImageContext.h"

// The blocks of session `session` (1 up) of the disc in the drive: from the
// first block of its first track to the last recorded block of its last; 0 the
// last complete session; kSessionWholeDisc from block 0 to the end of the last
// complete session. 0 when the drive tells no disc information, the disc holds
// no complete session (extent->sessions 0) or not that one.
int GetDiscExtent(DeviceContext* dev, int session, DiscExtent* extent);
// The recorded runs of blocks of the same session's tracks (of every complete
// session for kSessionWholeDisc), in block order: what lies between them (the
// zones that close and open sessions) holds no data. Copies at most `capacity`
// to `out`; returns how many there are, 0 when GetDiscExtent would fail.
int GetDiscRuns(DeviceContext* dev, int session, BlockRun* out, int capacity);

// READ (10) of `count` blocks from `lba`, sent again while the drive answers
// busy or not ready (a disc still spinning up), for a few seconds at most.
int ReadDiscBlocks(DeviceContext* dev, uint32_t lba, uint32_t count, void* buffer,
                   int forceUnitAccess = 0);

// Starts reading the blocks of `ranges` (in block order, none overlapping)
// into the existing file `path`, disc block b at byte (b - firstBlock) * 2048,
// on the writer thread, and returns 1 once it runs (0, error 3, when the file
// cannot be opened; 0 while a recording or an erase runs). Progress is
// sectorsWritten (blocks done); Abort stops it. A request the drive refuses is
// read again in steps of an eighth, down to single blocks; a block that stays
// unreadable is written as zeros and listed (GetUnreadableBlocks). The
// completion call's status is 0 when every block was read or listed, 1 when
// the file could not be written (error 3), the disc went away (the drive's
// error) or Abort stopped it (error 4). Blocks of zeros that fall inside a
// regular file's length as it was are not written: the file must hold zeros
// there (made to its length beforehand, or the zeros of an earlier read).
int ReadDiscImage(ImageContext* ctx, const char* path, uint32_t firstBlock, const BlockRun* ranges,
                  int rangeCount, ProgressCallback callback, void* user);
// The unreadable blocks of the last ReadDiscImage, as ranges in block order:
// copies at most `capacity` of them to `out` and returns how many there are.
int GetUnreadableBlocks(const ImageContext* ctx, BlockRun* out, int capacity);
