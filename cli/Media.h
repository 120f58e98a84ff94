// Names and speeds of the disc kinds the engine tells apart (its MediaType, the
// MediaKind values of engine/drive/DriveAnswers.h).
#pragma once

namespace kvcli {

// "DVD+RW", "CD-R", ... ; "no disc" for 0.
const char* MediaName(int mediaType);
// 1x in kB/s: 176 for the CD kinds (and no disc), 1385 for the DVD kinds.
int OneXSpeed(int mediaType);

}  // namespace kvcli
