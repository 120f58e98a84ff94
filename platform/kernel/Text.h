// Text conversion between the process code page ("ANSI" text) and UTF-16.
//
// The code page is the character set of the process locale (nl_langinfo(CODESET)
// after setlocale(LC_ALL, "")); the plain C/POSIX locale counts as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::os {

// Converts src from the code page into UTF-16.
// srcLen < 0: src is NUL-terminated and the terminator is converted too, so the
// result is always terminated when dstCap > 0 (the text is cut to fit, never
// inside a character) and the count includes the terminator.
// srcLen >= 0: exactly srcLen bytes are converted; no terminator is added.
// Never stores more than dstCap units. Returns the units stored. Bytes that are
// not valid in the code page are replaced by U+FFFD.
size_t AnsiToWide(const char* src, ptrdiff_t srcLen, char16_t* dst, size_t dstCap);

// The reverse: UTF-16 to the code page, same rules (counts in bytes). Characters
// the code page cannot represent become '?'. Unpaired surrogates become '?'.
size_t WideToAnsi(const char16_t* src, ptrdiff_t srcLen, char* dst, size_t dstCap);

// Convenience forms for code that is not bounded by a fixed field.
std::u16string AnsiToWide(const std::string& s);
std::string WideToAnsi(const std::u16string& s);

// UTF-8 <-> UTF-16 regardless of the locale (file names on Linux are bytes; the
// platform layer treats them as UTF-8 when it hands them out as wide text).
std::u16string Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::u16string_view s);
// The bounded form: converts whole characters while they fit in dstCap bytes
// (3 per unit always suffice); no terminator. Returns the bytes stored.
size_t WideToUtf8(std::u16string_view s, char* dst, size_t dstCap);
// The bounded form: converts whole characters while they fit in dstCap units;
// no terminator. Returns the units stored.
size_t Utf8ToWide(std::string_view s, char16_t* dst, size_t dstCap);
// A file name as the system has it: like Utf8ToWide, but a byte that is no
// valid UTF-8 becomes the unit DC00h + the byte (DC80h to DCFFh), which
// WideToUtf8 and WideToAnsi (in a UTF-8 code page) turn back into that byte,
// so that the file opens by its own name. Shown to people, such a unit is the
// replacement character U+FFFD.
size_t NameToWide(std::string_view s, char16_t* dst, size_t dstCap);
bool IsEscapedNameByte(char16_t c);
// A file name or path in the code page to UTF-16: in a UTF-8 code page as
// NameToWide keeps it, in any other as AnsiToWide converts it. The bounded
// form converts a terminated string and terminates the result (the count
// includes the terminator).
std::u16string AnsiNameToWide(const std::string& s);
size_t AnsiNameToWide(const char* src, char16_t* dst, size_t dstCap);

// Length of a NUL-terminated UTF-16 string.
size_t WideLength(const char16_t* s);

// Simple case folding used for case-insensitive comparison of names (ASCII and
// Latin-1 Supplement, Latin Extended-A, Greek and Cyrillic basic letters).
char16_t WideToUpper(char16_t c);
// `s` with its ASCII letters upper-cased; every other byte as it is.
std::string AsciiUpper(std::string_view s);
// Compares two UTF-16 strings without regard to case; <0, 0, >0.
int WideCompareNoCase(std::u16string_view a, std::u16string_view b);

// Re-reads the process locale (call after setlocale in tests); drops a code page
// set with SetCodePage.
void RefreshCodePage();
// Uses the given iconv charset ("ISO-8859-1", "CP1252", "UTF-8") instead of the
// locale's until the next RefreshCodePage; null returns to the locale's. Returns
// false (and changes nothing) when iconv does not know the charset.
bool SetCodePage(const char* charset);
// The name of the code page in use ("UTF-8", "ISO-8859-1", ...).
const char* CodePageName();

}  // namespace kv::os
