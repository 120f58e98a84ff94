// The values of options that are more than a word or a number.
#include <cctype>
#include <cstdlib>

#include "Cli.h"

namespace kvcli {

namespace {

// A whole decimal number of at most 12 digits; *rest points behind it.
bool LeadingNumber(const std::string& text, int64_t* value, std::string* rest) {
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == 0 || i > 12) return false;
    *value = std::strtoll(text.substr(0, i).c_str(), nullptr, 10);
    *rest = text.substr(i);
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool ParseSize(const std::string& text, int64_t* bytes) {
    int64_t n;
    std::string unit;
    if (!LeadingNumber(text, &n, &unit)) return false;
    unit = Lower(unit);
    int shift;
    if (unit.empty() || unit == "b") {
        shift = 0;
    } else if (unit == "k" || unit == "kib" || unit == "kb") {
        shift = 10;
    } else if (unit == "m" || unit == "mib" || unit == "mb") {
        shift = 20;
    } else if (unit == "g" || unit == "gib" || unit == "gb") {
        shift = 30;
    } else {
        return false;
    }
    *bytes = n << shift;
    return true;
}

bool ParseSpeed(const std::string& text, Speed* speed) {
    if (Lower(text) == "max") {
        *speed = Speed{};
        return true;
    }
    int64_t n;
    std::string rest;
    if (!LeadingNumber(text, &n, &rest) || n > 65535) return false;
    rest = Lower(rest);
    if (!rest.empty() && rest != "x") return false;
    speed->value = static_cast<int>(n);
    speed->factor = rest == "x";
    return true;
}

bool ParseDrive(const std::string& text, char* letter, int* index) {
    *letter = 0;
    *index = 0;
    if ((text.size() == 1 || (text.size() == 2 && text[1] == ':')) &&
        std::isalpha(static_cast<unsigned char>(text[0]))) {
        *letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        return true;
    }
    int64_t n;
    std::string rest;
    if (!LeadingNumber(text, &n, &rest) || !rest.empty() || n >= 26) return false;
    *index = static_cast<int>(n);
    return true;
}

}  // namespace kvcli
