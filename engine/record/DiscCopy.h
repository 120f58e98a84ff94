// Copying a disc on the fly: the image streamed from the disc in another drive
// straight into the recording's ring, read there as the writer goes, without
// an image file. A block the source drive cannot read ends the recording and
// is named; it cannot be skipped, since every block read goes onto the new
// disc as it comes. The read-back after such a recording is the recording's
// own (Verify.h): the new disc read against the sector sums and digests made
// while the image streamed, there being no file to read it against.
//
// The source drive sets the pace: when it reads slower than the target
// writes, or stalls, the ring runs dry and the writer waits for the next
// chunk, as long as it takes; what the target drive does meanwhile is its own
// business (with buffer under-run protection, the default, it pauses and goes
// on; without it, its next write fails and the recording with it).
#pragma once

#include "engine/drive/DeviceContext.h"
#include "engine/image/ImageContext.h"

// Records the image `plan` describes, read from the disc of `source` (the
// record of another drive, selected and idle), onto the disc in the current
// drive from its block 0, as an image file is burned. The source drive is
// claimed until the image has been read; `source` must outlive the recording
// and be used by nothing else until its completion call. Returns 1 when the
// threads run (the outcome comes through the callback); 0 with the reason in
// lastError otherwise: 1 with its refusal (one drive both read and written, a
// plan without blocks or with blocks outside the image, the source drive held
// by another program), 15 when a block read before the first write could not
// be read (nothing was written).
int BurnDiscCopy(ImageContext* ctx, DeviceContext* source, const DiscCopyPlan& plan,
                 ProgressCallback callback, void* user);
