// The values of options that are more than a word or a number.
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "Cli.h"

namespace kvcli {

namespace {

// A whole decimal number of at most 12 digits; *rest points behind it.
bool LeadingNumber(const std::string& text, int64_t* value, std::string* rest) {
    // Only digits count, so text starting with a sign, a space or a point stops at i == 0 and
    // fails. Neither output is written on failure.
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // Twelve digits always fit an int64_t, so strtoll cannot overflow here. Leading zeros count
    // towards the twelve.
    if (i == 0 || i > 12) return false;
    *value = std::strtoll(text.substr(0, i).c_str(), nullptr, 10);
    *rest = text.substr(i);
    return true;
}

std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool ParseSize(const std::string& text, int64_t* bytes) {
    int64_t n;
    std::string unit;
    // The text splits into digits and unit: 64M gives 64 and "m", hence 64000000, while 64MiB
    // gives 67108864. *bytes is written only on success.
    if (!LeadingNumber(text, &n, &unit)) return false;
    unit = Lower(unit);
    struct Unit {
        const char* names[2];
        int64_t bytes;
    };
    static const Unit kUnits[] = {
        {{"", "b"}, 1},
        {{"k", "kb"}, 1000},
        {{"m", "mb"}, 1000 * 1000},
        {{"g", "gb"}, 1000 * 1000 * 1000},
        {{"kib", "ki"}, int64_t(1) << 10},
        {{"mib", "mi"}, int64_t(1) << 20},
        {{"gib", "gi"}, int64_t(1) << 30},
    };
    // The unit must match as a whole, so "64 M" (unit " m") and "1.5M" (unit ".5m") are refused.
    for (const Unit& u : kUnits) {
        if (unit == u.names[0] || unit == u.names[1]) {
            *bytes = n * u.bytes;
            return true;
        }
    }
    return false;
}

bool ParseSpeed(const std::string& text, Speed* speed) {
    const std::string t = Lower(text);
    if (t == "max") {
        *speed = Speed{};
        return true;
    }
    int64_t n;
    std::string rest;
    if (!LeadingNumber(t, &n, &rest)) return false;
    if (rest == "k" || rest == "kb/s" || rest == "kbps") {
        // Tested before the cast, since n may have twelve digits and an int could not hold it. A
        // rate in kB/s leaves the multiple at 0.
        if (n > 65535) return false;
        *speed = Speed{0, static_cast<int>(n)};
        return true;
    }
    // A multiple of 1x, with an optional fraction and an optional x.
    std::string fraction;
    // 4.5x arrives as n = 4 and rest ".5x", and leaves here as fraction ".5" and rest "x".
    if (!rest.empty() && rest[0] == '.') {
        size_t i = 1;
        while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
        // i counts the point too: 1 means no digit follows it ("8."), and more than 4 means over
        // three decimals.
        if (i == 1 || i > 4) return false;
        fraction = rest.substr(0, i);
        rest = rest.substr(i);
    }
    // Fractions belong to multiples only: 4.5k still has "k" left here and is refused.
    if (!rest.empty() && rest != "x") return false;
    // Read in the C locale whatever the user's: the point is the decimal sign.
    const double times = std::stod(std::to_string(n) + fraction);
    if (times > 100) return false;
    *speed = Speed{times, 0};
    return true;
}

bool ParseDrive(const std::string& text, char* letter, int* index) {
    *letter = 0;
    *index = 0;
    // A slash anywhere makes it a device path, marked by index -1 and no letter. Whether the
    // device exists is not looked at.
    if (text.find('/') != std::string::npos) {
        *index = -1;
        return true;
    }
    // "v" and "v:" both give 'V' with index 0, so a caller must look at the letter before it
    // trusts the index.
    if ((text.size() == 1 || (text.size() == 2 && text[1] == ':')) &&
        std::isalpha(static_cast<unsigned char>(text[0]))) {
        *letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        return true;
    }
    int64_t n;
    std::string rest;
    // "7" gives index 7 and no letter; "7x" and "26" are refused.
    if (!LeadingNumber(text, &n, &rest) || !rest.empty() || n >= 26) return false;
    *index = static_cast<int>(n);
    return true;
}

namespace {

// The characters of a UTF-8 text, each as its bytes; a stray byte is one.
std::vector<std::string> Characters(const std::string& text) {
    std::vector<std::string> chars;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte tell the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte in first place counts as one character.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        size_t k = 1;
        // Stops at the first byte that is not 10xxxxxx or at the end, so a broken sequence yields
        // the bytes it has and swallows no neighbour.
        while (k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) >> 6) == 2)
            ++k;
        chars.push_back(text.substr(i, k));
        i += k;
    }
    return chars;
}

}  // namespace

VolumeLabels MakeVolumeLabels(const std::string& label) {
    VolumeLabels v;
    const std::vector<std::string> chars = Characters(label);
    for (size_t i = 0; i < chars.size(); ++i) {
        const std::string& ch = chars[i];
        const char c = ch[0];
        if (static_cast<int>(i) < kIsoLabelChars) {
            // A character of several bytes becomes one underscore, not one per byte: "Été 1" gives
            // "_T__1".
            const bool keep =
                ch.size() == 1 && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
            // Turning a letter into upper case does not count as a replacement.
            if (!keep) v.isoReplaced = true;
            v.iso += keep ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : '_';
        }
        // Whole characters are appended, so the cut never splits a UTF-8 sequence.
        if (static_cast<int>(i) < kJolietLabelChars) v.joliet += ch;
    }
    const int count = static_cast<int>(chars.size());
    v.isoCut = count > kIsoLabelChars;
    v.jolietCut = count > kJolietLabelChars;
    v.udfCut = count > kUdfLabelChars;
    return v;
}

// An unset or empty variable is no error: the result is true with -1. False means the text is not
// a usable number, and *seconds is -1 then too.
bool SourceDateEpoch(int64_t* seconds) {
    *seconds = -1;
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return true;
    int64_t value = 0;
    // The bound is tested before multiplying: value is at most 25340230079 when a digit is added,
    // so it cannot overflow.
    for (const char* p = text; *p; ++p) {
        // Up to the last second of 9999, the last year ISO 9660 dates hold.
        if (*p < '0' || *p > '9' || value > 253402300799 / 10) return false;
        value = value * 10 + (*p - '0');
    }
    if (value > 253402300799) return false;
    *seconds = value;
    return true;
}

std::string DefaultVolumeLabel() {
    // A reproducible image takes its date from SOURCE_DATE_EPOCH, in UTC.
    int64_t epoch = -1;
    // An unset or malformed variable falls back to the clock and local time here.
    const bool reproducible = SourceDateEpoch(&epoch) && epoch >= 0;
    const std::time_t now = reproducible ? static_cast<std::time_t>(epoch) : std::time(nullptr);
    std::tm when{};
    if (reproducible)
        gmtime_r(&now, &when);
    else
        localtime_r(&now, &when);
    // The name and a date with a four-digit year make 15 characters: epoch 0 gives
    // KORVATH19700101.
    char text[32];
    std::strftime(text, sizeof text, "KORVATH%Y%m%d", &when);
    return text;
}

}  // namespace kvcli
