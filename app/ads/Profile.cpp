/*
 * Scans a profile line by line, remembering between lines whether the current one lies in the
 * wanted section, and stops at the first matching key. The overload taking a path opens the file
 * and hands its stream to the other. Names and values are views into the line buffer, so the
 * result is copied out before returning.
 */
#include "app/ads/Profile.h"

#include <fstream>

namespace kv::ads {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The first maxChars code points of a UTF-8 text (bytes that are not valid UTF-8
// count one each).
std::string_view FirstChars(std::string_view s, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool continuation = (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
        // With maxChars 2, "aéb" is cut before "b": the second byte of "é" is a continuation and
        // adds nothing to the count.
        if (!continuation && chars++ == maxChars) return s.substr(0, i);
    }
    return s;
}

}  // namespace

std::string ReadProfileValue(std::istream& in, std::string_view section, std::string_view key,
                             std::size_t maxChars) {
    bool inSection = false;
    bool firstLine = true;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = line;
        // A byte order mark left in place would hide a '[' or a key at the start of the file.
        if (firstLine && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        firstLine = false;
        text = Trim(text);
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            // The last ']' closes the name, so "[a]b]" names "a]b"; a line without one is treated
            // as a key line.
            std::size_t close = text.rfind(']');
            if (close != std::string_view::npos) {
                inSection = SameName(Trim(text.substr(1, close - 1)), section);
                continue;
            }
        }
        if (!inSection) continue;
        std::size_t eq = text.find('=');
        // Without '=' eq is npos and the whole line is the name; such a bare key ends the search
        // with an empty value.
        std::string_view name = Trim(text.substr(0, eq));
        if (!SameName(name, key)) continue;
        if (eq == std::string_view::npos) return {};
        std::string_view value = Trim(text.substr(eq + 1));
        // The size test keeps a lone quote from matching itself. Blanks inside the quotes survive,
        // and the quotes don't count towards maxChars.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(FirstChars(value, maxChars));
    }
    return {};
}

std::string ReadProfileValue(const std::string& path, std::string_view section,
                             std::string_view key, std::size_t maxChars) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return ReadProfileValue(in, section, key, maxChars);
}

}  // namespace kv::ads
