/*
 * Checks how ads.ini and a few environment variables become the texts, links, folder, update
 * address and refresh period that the ads use. The file tests write an ads.ini into a temporary
 * folder, read it back with ReadAdsFile and compare the result with the built-in texts, which
 * stand in field by field for what the file lacks or gets wrong. The remaining tests set or unset
 * one variable through a guard and check which source wins.
 */
#include <gtest/gtest.h>

#include "app/ads/AdsFile.h"
#include "app/ads/AdsSettings.h"
#include "tests/support/TestSupport.h"

namespace kv::ads {
namespace {

// Expected values refer to these texts instead of repeating them, so rewording a default needs no
// change in the tables.
const AdsTexts& B = BuiltInAdsTexts();

struct AdsFileCase {
    const char* name;
    std::string file;  // empty: no file at all
    AdsTexts expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AdsFileCase; without it a failing case would be printed as raw bytes.
void PrintTo(const AdsFileCase& c, std::ostream* os) {
    *os << c.name;
}

class AdsFileRead : public ::testing::TestWithParam<AdsFileCase> {};

TEST_P(AdsFileRead, KeepsBuiltInWhereFileHasNothingUsable) {
    const AdsFileCase& c = GetParam();
    kvtest::TempDir dir;
    std::string path = dir / "ads.ini";
    if (!c.file.empty()) dir.Write("ads.ini", c.file);
    EXPECT_EQ(ReadAdsFile(path), c.expected);
}

// LongTextCut expects the first 259 of these 300 characters, so the last 41 are dropped.
const std::string k300(300, 'z');

// Expected values run first text, first link, second text, second link. The last argument turns
// each case name into part of the test name, so names must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdsFileRead,
    ::testing::Values(
        AdsFileCase{"NoFile", "", B},
        AdsFileCase{"AllFour",
                    "[Ads]\nAds_1_Text=One\nAds_1_Link=https://one.test/\n"
                    "Ads_2_Text=Two\nAds_2_Link=http://two.test/page?x=1\n",
                    {"One", "https://one.test/", "Two", "http://two.test/page?x=1"}},
        AdsFileCase{"OnlySecondLink",
                    "[Ads]\nAds_2_Link=https://two.test/\n",
                    {B.firstText, B.firstLink, B.secondText, "https://two.test/"}},
        AdsFileCase{"EmptyFirstText",
                    "[Ads]\nAds_1_Text=\nAds_2_Text=Two\n",
                    {B.firstText, B.firstLink, "Two", B.secondLink}},
        AdsFileCase{"LongTextCut",
                    "[Ads]\nAds_1_Text=" + k300 + "\n",
                    {k300.substr(0, 259), B.firstLink, B.secondText, B.secondLink}},
        AdsFileCase{"ErrorPage",
                    "<html><head><title>404 Not Found</title></head><body>gone</body></html>\n", B},
        AdsFileCase{"TextShownAsGiven",
                    "[Ads]\nAds_1_Text=<b>bold</b> & %s %n \\t\n",
                    {"<b>bold</b> & %s %n \\t", B.firstLink, B.secondText, B.secondLink}},
        AdsFileCase{"SchemeIgnoresCase",
                    "[Ads]\nAds_1_Link=HTTPS://one.test/\n",
                    {B.firstText, "HTTPS://one.test/", B.secondText, B.secondLink}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdsFileLinks, OnlyWebAddressesWithoutBlanksQuotesOrControls) {
    struct Case {
        std::string address;
        bool accepted;
    } cases[] = {
        {"https://one.test/a?b=c#d", true}, {"http://one.test/", true},
        {"/usr/bin/xterm", false},          {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},     {"ftp://one.test/", false},
        {"mailto:a@b.test", false},         {"httpx://one.test/", false},
        {"http:/one.test/", false},         {"https://one.test/a b", false},
        {"https://one.test/\"x", false},    {"https://one.test/\tx", false},
        {"https://one.test/\x7fx", false},  {std::string("https://one.test/\x1b[31m"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWebAddress(c.address), c.accepted) << c.address;
        kvtest::TempDir dir;
        std::string path = dir.Write("ads.ini", "[Ads]\nAds_1_Link=" + c.address + "\n");
        EXPECT_EQ(ReadAdsFile(path).firstLink, c.accepted ? c.address : B.firstLink) << c.address;
    }
}

// These defaults replace refused links, so they have to pass the same check themselves.
TEST(AdsFileBuiltIn, DefaultsAreUsableLinks) {
    EXPECT_TRUE(IsWebAddress(B.firstLink));
    EXPECT_TRUE(IsWebAddress(B.secondLink));
    EXPECT_FALSE(B.firstText.empty());
    EXPECT_FALSE(B.secondText.empty());
}

TEST(AdsFolderChoice, VariableThenProgramFolder) {
    {
        // The inner block restores the variable before the second guard unsets it. The expected
        // folder gains a closing slash, which lets the file name be appended directly.
        kvtest::EnvGuard dir("KORVATH_ADS_DIR", "/some/where");
        EXPECT_EQ(AdsFolder(), "/some/where/");
        EXPECT_EQ(AdsFilePath(), "/some/where/ads.ini");
    }
    kvtest::EnvGuard unset("KORVATH_ADS_DIR", nullptr);
    // The test program's folder is writable.
    EXPECT_EQ(AdsFolder(), kvtest::BinDir() + "/");
}

// A variable that is set but empty still wins over the configuration and gives an empty address,
// with which AdsDownloadThread skips the download. A configured value that is empty or blank does
// the same; only a missing one leads to the default. A missing closing slash is added, as
// ".../ads" becoming ".../ads/" shows.
TEST(AdsUpdateUrl, VariableThenConfigurationThenBuiltIn) {
    struct Case {
        const char* env;  // null: unset
        std::optional<std::string> configured;
        std::string expected;
    } cases[] = {
        {nullptr, std::nullopt, kDefaultUpdateUrl},
        {nullptr, "http://127.0.0.1:8000/ads/", "http://127.0.0.1:8000/ads/"},
        {nullptr, "http://127.0.0.1:8000/ads", "http://127.0.0.1:8000/ads/"},
        {nullptr, "", ""},
        {nullptr, "  ", ""},
        {"https://env.test/x/", "http://conf.test/", "https://env.test/x/"},
        {"", "http://conf.test/", ""},
    };
    for (const Case& c : cases) {
        kvtest::EnvGuard env("KORVATH_ADS_URL", c.env);
        EXPECT_EQ(ResolveUpdateUrl(c.configured), c.expected)
            << (c.env ? c.env : "(unset)") << " / " << c.configured.value_or("(none)");
    }
}

// A value counts only if the whole text is a number from 1 to 300000. Thus "1500" gives 1500,
// while "12ms" and the twenty-digit number, too large for 64 bits, give 300000. "0" also gives the
// full period and is not raised to 1.
TEST(AdsRefreshPeriod, FiveMinutesUnlessShortenedSensibly) {
    struct Case {
        const char* env;
        int expected;
    } cases[] = {
        {nullptr, 300000}, {"", 300000},
        {"1500", 1500},    {"1", 1},
        {"0", 300000},     {"-5", 300000},
        {"12ms", 300000},  {"300001", 300000},
        {"abc", 300000},   {"99999999999999999999", 300000},
    };
    for (const Case& c : cases) {
        kvtest::EnvGuard env("KORVATH_ADS_REFRESH_MS", c.env);
        EXPECT_EQ(AdsRefreshPeriodMs(), c.expected) << (c.env ? c.env : "(unset)");
    }
}

}  // namespace
}  // namespace kv::ads
