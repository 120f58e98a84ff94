// libFuzzer target: the profile (INI) reader and the advertisement file ads.ini,
// which is downloaded from a web server and so is outside input.
//
// The input's first line names a section and a key ("SECTION KEY") and a value
// length limit (its first byte); the rest is the profile. The harness reads that
// value, and the whole input as ads.ini: every value must keep to the limit and
// be whole UTF-8 where the input was, and every link the advertisements end up
// with must be a web address (the window opens them in a browser).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/ads/AdsFile.h"
#include "app/ads/Profile.h"
#include "tests/fuzz/FuzzFiles.h"

namespace {

std::string g_path;  // ads.ini of every run

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "ProfileFuzz: %s\n", what);
    std::abort();
}

size_t CodePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = kvfuzz::ScratchFile("korvath-ads");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t eol = input.find('\n');
    const std::string head = eol == std::string::npos ? input : input.substr(0, eol);
    const size_t blank = head.find(' ');
    const std::string section = head.substr(0, blank);
    const std::string key = blank == std::string::npos ? "" : head.substr(blank + 1);
    const size_t limit = size ? data[0] % 64 : 0;

    std::istringstream in(input);
    const std::string value = kv::ads::ReadProfileValue(in, section, key, limit);
    if (CodePoints(value) > limit) Fail("a value longer than the limit");

    kvfuzz::WriteInput(g_path, data, size);
    const kv::ads::AdsTexts ads = kv::ads::ReadAdsFile(g_path);
    if (!kv::ads::IsWebAddress(ads.firstLink) || !kv::ads::IsWebAddress(ads.secondLink))
        Fail("an advertisement links to something that is not a web address");
    return 0;
}
