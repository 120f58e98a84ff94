// The names put into each compilation folder, remembered with their letter
// case folded, so that a second name differing from an earlier one only in
// case can be named before the compilation merges the two. A burn of a million
// files remembers a million names, so the record is compact: one table of
// 16-byte slots and one buffer of the names themselves, some 40 bytes a name
// instead of the few hundred a map of strings takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kvcli {

// `s` (in the locale's encoding) with its letter case folded, as the
// compilation compares names; a byte that is no character of the locale
// stands for itself.
std::wstring FoldCase(const std::string& s);

class CaseTwins {
public:
    // Notes that `name` goes into the compilation folder `folder`. Returns the
    // name noted there before that equals it but for letter case; nothing when
    // there is none or it was this very name.
    std::optional<std::string> Add(const std::string& folder, const std::string& name);

private:
    struct Slot {
        uint64_t hash = 0;
        uint32_t folder = 0;
        uint32_t name = kFree;  // offset in names_
    };
    static constexpr uint32_t kFree = UINT32_MAX;

    uint32_t FolderId(const std::string& folder);
    void Grow();

    std::unordered_map<std::wstring, uint32_t> folders_;  // folded path -> number
    std::string lastFolder_;                              // the folder asked for last
    uint32_t lastFolderId_ = kFree;
    std::string names_;        // each name ends with a 0 byte
    std::vector<Slot> slots_;  // open addressing, a power of two
    size_t used_ = 0;
};

}  // namespace kvcli
