// Burning a whole image from block 0 (an image file, a disc copied on the
// fly): what burn-image and copy share from the drive's checks to the report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Progress.h"

namespace kvcli {

struct WholeImage {
    std::string name;    // in the notes: "x.iso", "the disc in V:"
    int64_t blocks = 0;  // before the padding to whole chunks
    // Starts the recording, its completion call going to the Completion.
    std::function<int(CBurnEngine&, Completion&)> start;
    // Noted before the burn starts.
    std::vector<std::string> notes;
    // A failure leaves the words on the disc's state to the caller.
    bool callerTellsDiscState = false;
};

// Selects the drive of s, checks that its disc takes the image as burn-image
// checks it, applies the options and runs the recording to its end,
// reporting it. kExitOk or kExitFailed.
int BurnWholeImage(Session& s, const RecordOptions& r, const CheckOptions& check,
                   int64_t bufferBytes, const WholeImage& image);

}  // namespace kvcli
