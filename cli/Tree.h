// Adding folders to the compilation entry by entry, so that nothing is lost
// without a word: what a disc cannot hold, or what would not be what the user
// meant (a FIFO as an empty file, an unreadable folder as an empty one, a link
// back to a containing folder pulling that folder in again), is left out and
// named on standard error before anything is written.
#pragma once

#include <map>
#include <string>

#include "Session.h"

namespace kvcli {

class TreeAdder {
public:
    TreeAdder(Session& s, bool followLinks) : s_(s), followLinks_(followLinks) {}

    // Adds the folder `source` (absolute, normalised) with all it holds under the
    // compilation folder `target` ("\\" or "\\a\\b"). `shown` is the path as the
    // user gave it. False (with the reason printed) when the engine refused.
    bool AddFolder(const std::string& target, const std::string& source, const std::string& shown);
    // Adds one file under `target`; false when the engine refused it.
    bool AddFile(const std::string& target, const std::string& source, const std::string& shown);
    // Creates the compilation folders of an absolute path below the root (what
    // --save-path keeps) and returns the compilation path, or "" on failure.
    std::string MakePath(const std::string& source);

    // How many entries were left out or changed so far.
    int omitted() const { return omitted_; }

private:
    struct Entry {
        std::string name;
        bool folder = false;
        bool clean = true;  // added as the engine adds it
    };
    void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // True when `name` may go into `target`; notes names that differ from an
    // earlier one only in letter case.
    void NoteCase(const std::string& target, const std::string& name, bool folder,
                  const std::string& shown);
    bool Walk(const std::string& target, const std::string& folder, const std::string& shown,
              const std::string& real);

    Session& s_;
    bool followLinks_;
    int omitted_ = 0;
    // Per compilation folder (letter case folded): the names put into it.
    std::map<std::wstring, std::map<std::wstring, std::string>> names_;
};

// What a file that is not a regular one is: "a folder", "a FIFO", "a character
// device" ... (st_mode of stat).
const char* SpecialKind(unsigned mode);

// The longest name an entry of the compilation may have, in characters.
constexpr int kMaxNameChars = 98;

}  // namespace kvcli
