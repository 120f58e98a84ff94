// Names and speeds of the disc kinds the engine tells apart (its MediaType, as
// CBurnEngine::DescribeMedia describes them).
#pragma once

namespace kvcli {

// "DVD+RW", "CD-R", ... ; "no disc" for 0.
const char* MediaName(int mediaType);
// 1x in kB/s: 176 for the CD kinds (and no disc), 1385 for DVD, 4495 for BD.
int OneXSpeed(int mediaType);

}  // namespace kvcli
