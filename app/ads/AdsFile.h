// The advertisement file "ads.ini": where it lives, its built-in fallback texts and
// how the two advertisements are read from it.
#pragma once

#include <string>
#include <string_view>

namespace kv::ads {

inline constexpr const char* kAdsFileName = "ads.ini";

// The texts and web addresses of the two advertisements.
struct AdsTexts {
    std::string firstText;
    std::string firstLink;
    std::string secondText;
    std::string secondLink;
    bool operator==(const AdsTexts&) const = default;
};

// The two advertisements shown before the file is read, and whenever it lacks one.
const AdsTexts& BuiltInAdsTexts();

// True for an address the links may open: an http or https address without blanks,
// double quotes or control characters.
bool IsWebAddress(std::string_view address);

// The advertisements of the file at `path`, section "Ads": every key that is
// missing or empty, and every address that is not a web address, keeps its
// built-in value. A missing or unreadable file gives the built-in texts.
AdsTexts ReadAdsFile(const std::string& path);

// The folder "ads.ini" is kept in, ending in '/': $KORVATH_ADS_DIR when set; else
// the program's folder when it is writable; else $XDG_DATA_HOME/korvath/ (or
// ~/.local/share/korvath/), which is created when needed. Empty when no folder
// can be found.
std::string AdsFolder();
// AdsFolder() + "ads.ini".
std::string AdsFilePath();

}  // namespace kv::ads
