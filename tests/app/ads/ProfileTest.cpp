/*
 * Tests how one value is looked up in an INI file by section and key. The parameterised cases
 * search text held in memory; the last test goes through paths, where a missing file or a folder
 * gives the same empty result as a missing key.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/ads/Profile.h"
#include "tests/support/TestSupport.h"

namespace kv::ads {
namespace {

struct ProfileCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    std::string expected;
};
void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileRead : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileRead, FindsValueAsWindowsProfilesDo) {
    const ProfileCase& c = GetParam();
    std::istringstream in(c.file);
    EXPECT_EQ(ReadProfileValue(in, c.section, c.key), c.expected);
}

const std::string k300(300, 'x');
// A line of 1,048,576 characters must be skipped whole, or cut when it holds the value, and the
// line after it must still be read from its start.
const std::string kLongLine(1 << 20, 'y');
// 258 ASCII characters and then a two-byte character: the cut after 259 keeps it whole.
const std::string kUtf8Tail = std::string(258, 'a') + "\xC3\xA4" + "b";

// One matching pair of outer quotes is removed, and blanks inside it stay. The first matching key
// wins, but the search goes on into later sections of the same name. Values are cut to 259
// characters, not bytes: kUtf8Tail has 261 bytes, its first 259 characters take 260, and the final
// b is dropped. The binary case passes a length because its text starts with a zero byte, where a
// plain string would end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(
        ProfileCase{"Plain", "[Ads]\nKey=value\n", "Ads", "Key", "value"},
        ProfileCase{"NamesIgnoreCase", "[aDS]\nkEY=value\n", "Ads", "Key", "value"},
        ProfileCase{"BlanksTrimmed", "  [ Ads ]  \n\t Key \t=  two words \t\r\n", "Ads", "Key",
                    "two words"},
        ProfileCase{"DoubleQuotesRemoved", "[Ads]\nKey=\" padded \"\n", "Ads", "Key", " padded "},
        ProfileCase{"SingleQuotesRemoved", "[Ads]\nKey='quoted'\n", "Ads", "Key", "quoted"},
        ProfileCase{"UnpairedQuoteKept", "[Ads]\nKey=\"open\n", "Ads", "Key", "\"open"},
        ProfileCase{"MixedQuotesKept", "[Ads]\nKey=\"mixed'\n", "Ads", "Key", "\"mixed'"},
        ProfileCase{"InnerQuotesKept", "[Ads]\nKey=say \"hi\" now\n", "Ads", "Key",
                    "say \"hi\" now"},
        ProfileCase{"EqualsInValue", "[Ads]\nKey=a=b\n", "Ads", "Key", "a=b"},
        ProfileCase{"At259Cut", "[Ads]\nKey=" + k300 + "\n", "Ads", "Key", k300.substr(0, 259)},
        ProfileCase{"CutKeepsCharacterWhole", "[Ads]\nKey=" + kUtf8Tail + "\n", "Ads", "Key",
                    kUtf8Tail.substr(0, 260)},
        ProfileCase{"FirstDuplicateWins", "[Ads]\nKey=first\nKey=second\n", "Ads", "Key", "first"},
        ProfileCase{"RepeatedSectionFirstWins", "[Ads]\nKey=first\n[Other]\n[ads]\nKey=second\n",
                    "Ads", "Key", "first"},
        ProfileCase{"RepeatedSectionAddsKeys", "[Ads]\nA=1\n[Other]\nKey=no\n[Ads]\nKey=yes\n",
                    "Ads", "Key", "yes"},
        ProfileCase{"OtherSectionIgnored", "[Other]\nKey=no\n", "Ads", "Key", ""},
        ProfileCase{"KeyBeforeAnySection", "Key=no\n[Ads]\n", "Ads", "Key", ""},
        ProfileCase{"KeyWithoutEquals", "[Ads]\nKey\n", "Ads", "Key", ""},
        ProfileCase{"EmptyValue", "[Ads]\nKey=\n", "Ads", "Key", ""},
        ProfileCase{"CommentLine", "[Ads]\n;Key=no\nKey=yes\n", "Ads", "Key", "yes"},
        ProfileCase{"ByteOrderMark", "\xEF\xBB\xBF[Ads]\r\nKey=value\r\n", "Ads", "Key", "value"},
        ProfileCase{"NoLineEndAtEnd", "[Ads]\nKey=value", "Ads", "Key", "value"},
        ProfileCase{"LongLinesAround",
                    "[Ads]\nJunk=" + kLongLine + "\n" + kLongLine + "\nKey=value\n", "Ads", "Key",
                    "value"},
        ProfileCase{"LongValueCut", "[Ads]\nKey=" + kLongLine + "\n", "Ads", "Key",
                    kLongLine.substr(0, 259)},
        ProfileCase{"SectionWithoutBracketIsNoSection", "[Ads]\n[Other\nKey=yes\n", "Ads", "Key",
                    "yes"},
        ProfileCase{"BinaryGarbage", std::string("\0\xFF\x01[Ads\0]\n", 9) + "Key=v\n", "Ads",
                    "Key", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileFile, MissingFileOrFolderGivesEmpty) {
    kvtest::TempDir dir;
    EXPECT_EQ(ReadProfileValue(dir / "none.ini", "Ads", "Key"), "");
    // On Linux a folder can be opened for reading but its bytes cannot be read, so a failed read
    // has to give the empty result too.
    EXPECT_EQ(ReadProfileValue(dir.path(), "Ads", "Key"), "");
    std::string path = dir.Write("a.ini", "[Ads]\nKey=v\n");
    // Shows that the lookup by path does find values, so the empty results above come from the
    // paths.
    EXPECT_EQ(ReadProfileValue(path, "Ads", "Key"), "v");
}

}  // namespace
}  // namespace kv::ads
