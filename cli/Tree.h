// Adding folders to the compilation entry by entry, so that nothing is lost
// without a word: what a disc cannot hold, or what would not be what the user
// meant (a FIFO as an empty file, an unreadable folder as an empty one, a link
// back to a containing folder pulling that folder in again), is left out and
// named on standard error before anything is written.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CaseTwins.h"
#include "Session.h"

namespace kvcli {

class TreeAdder {
public:
    // excludes: globs (fnmatch) of names left out of the folders added.
    // rockRidge: names up to 255 bytes are taken, and symbolic links that are
    // not followed are kept as links.
    TreeAdder(Session& s, bool followLinks, std::vector<std::string> excludes = {},
              bool rockRidge = false)
        : s_(s), followLinks_(followLinks), rockRidge_(rockRidge), excludes_(std::move(excludes)) {}

    // Adds the folder `source` (absolute, normalised) with all it holds under the
    // compilation folder `target` ("\\" or "\\a\\b"). `shown` is the path as the
    // user gave it. False (with the reason printed) when the engine refused.
    bool AddFolder(const std::string& target, const std::string& source, const std::string& shown);
    // Adds one file under `target`, under the name `name` when one is given;
    // false when the engine refused it.
    bool AddFile(const std::string& target, const std::string& source, const std::string& shown,
                 const std::string& name = std::string());
    // Creates the compilation folders of a path below the root (what --save-path
    // keeps, or the place of a graft point) and returns the compilation path,
    // or "" on failure.
    std::string MakePath(const std::string& source);

    // How many entries were left out or changed so far.
    int omitted() const { return omitted_; }
    // How many entries --exclude left out so far.
    int excluded() const { return excluded_; }
    // How many files (links kept as links included) were given to the
    // compilation so far, whether they replaced an entry of the same name or not.
    int files() const { return files_; }

private:
    struct Entry {
        std::string name;
        std::wstring folded;  // the name as the compilation compares it
        bool folder = false;
        bool clean = true;       // added as the engine adds it
        bool link = false;       // a symbolic link kept as one
        unsigned char type = 0;  // what the folder's listing says it is (DT_*)
    };
    // True (with a warning) when `name` is longer than an entry's name may be.
    bool TooLong(const std::string& name, const std::string& shown);
    void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // True when `name` may go into `target`; notes names that differ from an
    // earlier one only in letter case.
    void NoteCase(const std::string& target, const std::string& name, bool folder,
                  const std::string& shown);
    bool Walk(const std::string& target, const std::string& folder, const std::string& shown,
              const std::string& real);

    Session& s_;
    bool followLinks_;
    bool rockRidge_;
    std::vector<std::string> excludes_;
    int omitted_ = 0;
    int excluded_ = 0;
    int files_ = 0;
    // The names put into each compilation folder.
    CaseTwins twins_;
};

// What a file that is not a regular one is: "a folder", "a FIFO", "a character
// device" ... (st_mode of stat).
const char* SpecialKind(unsigned mode);

// The longest name an entry of the compilation may have, in characters; with
// Rock Ridge, in bytes.
constexpr int kMaxNameChars = 98;
constexpr int kMaxRockRidgeNameBytes = 255;
// The longest symbolic link text kept.
constexpr int kMaxLinkBytes = 1023;

}  // namespace kvcli
