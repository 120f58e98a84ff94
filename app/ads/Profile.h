// Reading one value of a profile (INI) file with the rules of the Windows profile
// functions: section and key names match without regard to case, values lose the
// blanks around them and one pair of enclosing quotes, and at most a given number
// of characters is kept.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace kv::ads {

// The longest value a 260-character profile buffer holds.
inline constexpr std::size_t kProfileValueChars = 259;

// The value of `key` in `section` of the profile read from `in`, or empty when the
// section or the key is missing. The first of several equal keys wins. Characters
// are counted as UTF-8 code points; a cut never splits one.
std::string ReadProfileValue(std::istream& in, std::string_view section, std::string_view key,
                             std::size_t maxChars = kProfileValueChars);
// The same for the file at `path`; empty when it cannot be read.
std::string ReadProfileValue(const std::string& path, std::string_view section,
                             std::string_view key, std::size_t maxChars = kProfileValueChars);

}  // namespace kv::ads
