/*
 * Chooses the folder for the advertisement file and turns the file's content into four display
 * values. Each value is checked and replaced by its built-in counterpart on its own, so a partly
 * usable file still contributes what it has. The folder search goes from the environment override
 * to the program's folder and then to the user's data folder.
 */
#include "app/ads/AdsFile.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/ads/Profile.h"

namespace kv::ads {
namespace {

// Only s is folded to lower case, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string ProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return WithSlash(exe.parent_path().string());
}

std::string DataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    // Only absolute paths count here and for HOME; a relative one would depend on the current
    // directory.
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        base = std::string(home) + "/.local/share";
    }
    std::string folder = WithSlash(base) + "korvath";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return WithSlash(folder);
}

}  // namespace

const AdsTexts& BuiltInAdsTexts() {
    static const AdsTexts texts{
        "Korvath Audio: rip and burn music CDs with the same ease as data discs",
        "https://korvath.org/audio/",
        "Korvath Backup: keep your folders safe on DVD, one session a week",
        "https://korvath.org/backup/",
    };
    return texts;
}

bool IsWebAddress(std::string_view address) {
    if (!StartsWithNoCase(address, "http://") && !StartsWithNoCase(address, "https://"))
        return false;
    for (char c : address) {
        // The unsigned conversion keeps UTF-8 bytes from 0x80 up from comparing as negative and
        // failing the control character test.
        auto u = static_cast<unsigned char>(c);
        if (u == ' ' || u == '"' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

AdsTexts ReadAdsFile(const std::string& path) {
    const AdsTexts& builtIn = BuiltInAdsTexts();
    AdsTexts texts;
    struct Entry {
        const char* key;
        std::string AdsTexts::*field;
        bool isAddress;
    };
    static constexpr Entry kEntries[] = {
        {"Ads_1_Text", &AdsTexts::firstText, false},
        {"Ads_1_Link", &AdsTexts::firstLink, true},
        {"Ads_2_Text", &AdsTexts::secondText, false},
        {"Ads_2_Link", &AdsTexts::secondLink, true},
    };
    // One open file for the four reads, so that a download replacing the file
    // meanwhile cannot mix two versions.
    std::ifstream in(path, std::ios::binary);
    for (const Entry& e : kEntries) {
        std::string value;
        if (in.is_open()) {
            // A search that ran to the end of the file leaves the stream in a failed state, in
            // which seekg does nothing; clearing comes first so that each key is searched from the
            // start.
            in.clear();
            in.seekg(0);
            value = ReadProfileValue(in, "Ads", e.key);
        }
        bool usable = !value.empty() && (!e.isAddress || IsWebAddress(value));
        texts.*e.field = usable ? std::move(value) : builtIn.*e.field;
    }
    return texts;
}

std::string AdsFolder() {
    if (const char* dir = std::getenv("KORVATH_ADS_DIR"); dir != nullptr && dir[0] != '\0')
        return WithSlash(dir);
    std::string program = ProgramFolder();
    if (!program.empty() && access(program.c_str(), W_OK) == 0) return program;
    return DataFolder();
}

std::string AdsFilePath() {
    std::string folder = AdsFolder();
    // An empty path tells FetchAdsFile that there is nowhere to store.
    return folder.empty() ? std::string() : folder + kAdsFileName;
}

}  // namespace kv::ads
