/*
 * Checks the conversions between UTF-16, UTF-8 and the current code page, and the upper-casing
 * used to compare file names. The check helpers fill a buffer with a known pattern, convert with a
 * given capacity, and verify the count, the content and the first unit beyond the capacity. Two
 * rules recur throughout: output is cut between characters, not inside one, and input that cannot
 * be converted is replaced instead of stopping the conversion. The code page is state shared by
 * the tests, so those that depend on it hold a LocaleGuard.
 */
#include "platform/kernel/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

using namespace kv::os;

namespace {

// Restores the C locale (UTF-8 for this layer) after a test changed it.
struct LocaleGuard {
    ~LocaleGuard() {
        // The locale has to be reset first, because RefreshCodePage takes the code page from it
        // and also drops one chosen with SetCodePage.
        setlocale(LC_ALL, "C");
        RefreshCodePage();
    }
};

// A srcLen of -1 means the source ends at its NUL, and the output is then terminated and the
// terminator counted. With an explicit length no terminator is added.
struct ToWideCase {
    const char* src;
    ptrdiff_t srcLen;
    size_t cap;
    std::u16string expected;  // the units stored, terminator included when there is one
};

void CheckToWide(const ToWideCase& c) {
    char16_t buf[16];
    // Filling the buffer lets the last check see a write beyond the capacity. cap must stay below
    // 16, since buf[cap] is read.
    for (char16_t& u : buf) u = 0x5A5A;
    size_t n = AnsiToWide(c.src, c.srcLen, buf, c.cap);
    ASSERT_EQ(n, c.expected.size()) << c.src << " cap " << c.cap;
    EXPECT_EQ(std::u16string(buf, n), c.expected) << c.src << " cap " << c.cap;
    EXPECT_EQ(buf[c.cap], 0x5A5A) << "wrote past the capacity";
}

TEST(Text, Utf8ToWideNeverOverrunsOrSplitsACharacter) {
    LocaleGuard g;
    setlocale(LC_ALL, "C");
    RefreshCodePage();
    EXPECT_STREQ(CodePageName(), "UTF-8");
    // With -1 the terminator takes its place from the capacity: "abc" into 3 units gives a, b and
    // NUL, while length 3 into 2 units gives a and b alone. Capacity 0 stores nothing. In
    // malformed UTF-8 each rejected byte yields its own U+FFFD, so an encoded surrogate of three
    // bytes gives three.
    const ToWideCase cases[] = {
        {"abc", -1, 10, {u'a', u'b', u'c', 0}},
        {"abc", -1, 3, {u'a', u'b', 0}},
        {"abc", -1, 1, {0}},
        {"abc", -1, 0, {}},
        {"abc", 2, 10, u"ab"},
        {"abc", 3, 2, u"ab"},
        {"a\xC3\xA9", -1, 3, {u'a', u'\u00E9', 0}},
        {"a\xC3\xA9", 3, 1, u"a"},
        {"a\xF0\x9F\x98\x80", -1, 3, {u'a', 0}},  // the pair does not fit beside the terminator
        {"a\xF0\x9F\x98\x80", -1, 4, {u'a', 0xD83D, 0xDE00, 0}},
        {"a\xF0\x9F\x98\x80", 5, 2, u"a"},
        {"\xFF"
         "a",
         -1,
         8,
         {0xFFFD, u'a', 0}},
        {"\xC0\x80", 2, 8, {0xFFFD, 0xFFFD}},                          // overlong NUL
        {"\xED\xA0\x80", 3, 8, {0xFFFD, 0xFFFD, 0xFFFD}},              // an encoded surrogate
        {"\xE2\x82", 2, 8, {0xFFFD, 0xFFFD}},                          // cut short
        {"\xF4\x90\x80\x80", 4, 8, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // past U+10FFFF
        {"", -1, 4, {0}},
    };
    for (const ToWideCase& c : cases) CheckToWide(c);
}

struct ToAnsiCase {
    std::u16string src;
    bool terminated;  // convert with srcLen -1 (src has no NUL of its own)
    size_t cap;
    std::string expected;
};

void CheckToAnsi(const ToAnsiCase& c) {
    char buf[16];
    std::memset(buf, 'Z', sizeof buf);
    std::u16string src = c.src;
    size_t n =
        WideToAnsi(src.c_str(), c.terminated ? -1 : static_cast<ptrdiff_t>(src.size()), buf, c.cap);
    ASSERT_EQ(n, c.expected.size()) << c.expected;
    EXPECT_EQ(std::string(buf, n), c.expected);
    EXPECT_EQ(buf[c.cap], 'Z') << "wrote past the capacity";
}

TEST(Text, WideToUtf8NeverOverrunsOrSplitsACharacter) {
    LocaleGuard g;
    setlocale(LC_ALL, "C");
    RefreshCodePage();
    using namespace std::string_literals;
    // The s suffix keeps the NUL as part of the expected string; a plain literal would end before
    // it. The euro sign takes three bytes, so with a terminator it needs 4: capacity 3 leaves just
    // the NUL.
    const ToAnsiCase cases[] = {
        {u"abc", true, 10, "abc\0"s},    {u"abc", true, 3, "ab\0"s},
        {u"a\u00E9", true, 3, "a\0"s},   {u"a\u00E9", true, 4, "a\xC3\xA9\0"s},
        {u"\u20AC", true, 3, "\0"s},     {u"\u20AC", false, 3, "\xE2\x82\xAC"},
        {u"\u20AC", false, 2, ""},       {u"\xD83D\xDE00", false, 4, "\xF0\x9F\x98\x80"},
        {u"\xD83D\xDE00", false, 3, ""}, {u"\xD800x", false, 8, "?x"},  // unpaired surrogates
        {u"x\xDC00", false, 8, "x?"},
    };
    for (const ToAnsiCase& c : cases) CheckToAnsi(c);
}

TEST(Text, IconvCodePageKeepsTheSameRules) {
    LocaleGuard g;
    ASSERT_TRUE(SetCodePage("ISO-8859-1"));
    EXPECT_STREQ(CodePageName(), "ISO-8859-1");
    using namespace std::string_literals;
    CheckToWide({"caf\xE9", -1, 8, {u'c', u'a', u'f', 0xE9, 0}});
    // Room for four units including the terminator, so é is dropped to make place for it.
    CheckToWide({"caf\xE9", -1, 4, {u'c', u'a', u'f', 0}});
    CheckToAnsi({u"caf\u00E9", true, 8, "caf\xE9\0"s});
    CheckToAnsi({u"\u00E9\u20AC!", true, 8, "\xE9?!\0"s});  // no euro sign in Latin-1
    CheckToAnsi({u"a\xD83D\xDE00z", false, 8, "a?z"});      // a pair becomes one '?'
    CheckToAnsi({u"abc", true, 3, "ab\0"s});

    // A double-byte code page: a character is never cut in half.
    ASSERT_TRUE(SetCodePage("SHIFT_JIS"));
    const std::string nihon = "\x93\xFA\x96\x7B";  // 日本
    // Two characters need 4 bytes plus the terminator. In 4 bytes the second would lose its last
    // byte, so it is left out whole and 3 bytes are used.
    CheckToAnsi({u"\u65E5\u672C", true, 4, "\x93\xFA\0"s});
    CheckToAnsi({u"\u65E5\u672C", false, 3, "\x93\xFA"});
    CheckToWide({nihon.c_str(), -1, 3, {0x65E5, 0x672C, 0}});
    CheckToWide({nihon.c_str(), 3, 8, {0x65E5, 0xFFFD}});  // the last byte alone is no character
    EXPECT_EQ(WideToAnsi(AnsiToWide(nihon)), nihon);

    // A failed change must leave the earlier code page in force.
    EXPECT_FALSE(SetCodePage("NO-SUCH-CHARSET"));
    EXPECT_STREQ(CodePageName(), "SHIFT_JIS");
    RefreshCodePage();
    EXPECT_STREQ(CodePageName(), "UTF-8");
}

TEST(Text, Latin1Locale) {
    LocaleGuard g;
    // The same locale is spelled differently from system to system, and setlocale returns null for
    // names it does not know.
    const char* names[] = {"en_US.ISO-8859-1", "en_US.iso88591", "de_DE.ISO-8859-1",
                           "de_DE.iso88591"};
    const char* found = nullptr;
    for (const char* n : names) {
        if (setlocale(LC_ALL, n)) {
            found = n;
            break;
        }
    }
    if (!found) GTEST_SKIP() << "no ISO-8859-1 locale installed";
    // Followed without RefreshCodePage: text converted before the program's
    // setlocale must not pin the code page.
    EXPECT_STREQ(CodePageName(), "ISO-8859-1");
    EXPECT_EQ(AnsiToWide(std::string("\xE9t\xE9")), u"\u00E9t\u00E9");
}

TEST(Text, StringFormsConvertLongTextWhole) {
    LocaleGuard g;
    RefreshCodePage();
    std::string s;
    // Each round adds 7 bytes that become 4 units: one for a, one for é and two for the surrogate
    // pair.
    for (int i = 0; i < 400; ++i) s += "a\xC3\xA9\xF0\x9F\x98\x80";  // 1600 units
    std::u16string w = AnsiToWide(s);
    EXPECT_EQ(w.size(), 1600u);
    EXPECT_EQ(WideToAnsi(w), s);
    EXPECT_EQ(Utf8ToWide(s), w);
    EXPECT_EQ(WideToUtf8(w), s);
    // The last unit is a guard beyond the largest capacity passed below. These calls return 1 and
    // 3, so this form counts no terminator.
    char16_t buf[4] = {0, 0, 0, 0x5A5A};
    EXPECT_EQ(Utf8ToWide("a\xF0\x9F\x98\x80", buf, 2), 1u);  // the pair does not fit
    EXPECT_EQ(Utf8ToWide("a\xF0\x9F\x98\x80", buf, 3), 3u);
    EXPECT_EQ(buf[3], 0x5A5A);
    EXPECT_EQ(WideLength(u"abc"), 3u);
    EXPECT_EQ(WideLength(nullptr), 0u);
}

TEST(Text, UpperCaseAsNtfsComparesNames) {
    // Upper-casing maps one unit to one unit and is no fixed offset: ÷ (U+00F7) lies among the
    // lower-case letters but stays as it is, ÿ leaves Latin-1 for U+0178, and ά goes to U+0386.
    // Final sigma shares its capital with the ordinary one, and dotless i is unchanged.
    const std::pair<char16_t, char16_t> cases[] = {
        {u'a', u'A'},           {u'z', u'Z'},           {u'1', u'1'},
        {u'\u00E9', u'\u00C9'}, {u'\u00FE', u'\u00DE'}, {u'\u00F7', u'\u00F7'},
        {u'\u00FF', u'\u0178'}, {u'\u0101', u'\u0100'}, {u'\u0142', u'\u0141'},
        {u'\u017E', u'\u017D'}, {u'\u0131', u'\u0131'}, {u'\u03B1', u'\u0391'},
        {u'\u03C2', u'\u03A3'}, {u'\u03AC', u'\u0386'}, {u'\u03CE', u'\u038F'},
        {u'\u044F', u'\u042F'}, {u'\u0451', u'\u0401'}, {u'\u0461', u'\u0460'},
        {u'\u4E00', u'\u4E00'}, {u'A', u'A'},
    };
    for (auto [lower, upper] : cases) {
        EXPECT_EQ(WideToUpper(lower), upper) << std::hex << static_cast<int>(lower);
    }
    EXPECT_EQ(WideCompareNoCase(u"Caf\u00E9", u"CAF\u00C9"), 0);
    EXPECT_EQ(WideCompareNoCase(u"\u043C\u0438\u0440", u"\u041C\u0418\u0420"), 0);
    EXPECT_LT(WideCompareNoCase(u"a", u"B"), 0);
    EXPECT_GT(WideCompareNoCase(u"b", u"A"), 0);
    // When one string is the beginning of the other, the shorter one sorts first.
    EXPECT_LT(WideCompareNoCase(u"ab", u"ABC"), 0);
    EXPECT_LT(WideCompareNoCase(u"Z", u"_"), 0);  // compared in upper case
    // ß is not expanded to SS, as that would turn one unit into two, so the names stay different.
    EXPECT_NE(WideCompareNoCase(u"stra\u00DFe", u"STRASSE"), 0);
}

}  // namespace
