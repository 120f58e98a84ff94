// Reading the disc in the selected drive into an image file, shared by
// read-image and copy.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Session.h"

namespace kvcli {

// Where session `session` (0: the last complete one; kSessionWholeDisc: the
// whole disc) of the disc lies, and (runs not null) its runs of recorded
// blocks; false, with a message (a blank disc, no such
// session), when it cannot be told.
bool FindExtent(Session& s, int session, DiscExtent* extent, std::vector<BlockRun>* runs = nullptr);
// Reads the blocks of `ranges` into the existing file `path` (extent.first at
// its start), showing progress; *unreadable gets the blocks that could not be
// read. kExitFailed, with a message, when the read failed or was interrupted.
int ReadIntoFile(Session& s, const std::string& path, const DiscExtent& extent,
                 const std::vector<BlockRun>& ranges, std::vector<BlockRun>* unreadable);

// An entry of a compilation as the commands that read discs compare them.
struct TreeEntry {
    bool directory = false;
    bool link = false;
    std::string linkText;
    std::string source;  // the file on disk it comes from; "" for none
    int64_t block = -1;  // first block on the disc of a file read from it
    uint64_t size = 0;
    bool hasStatus = false;  // mode known (Rock Ridge)
    uint32_t mode = 0;
    int64_t modified = 0;  // as the image records it, seconds
};
// By path ("/docs/a.txt"), in the order of bytes.
using Tree = std::map<std::string, TreeEntry>;

// The entries of the engine's compilation.
Tree ListTree(CBurnEngine& e);
// The tree of the newest session of the disc in the drive, read through it
// (Rock Ridge names and attributes where the session has them). False, with
// a message, when the disc is blank or the session holds no file system.
bool ReadNewestTree(Session& s, Tree* tree);

}  // namespace kvcli
