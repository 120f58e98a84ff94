// Text conversion between the process code page and UTF-16.
//
// UTF-8 (also the plain C/POSIX locale) is converted by hand: the folder scan
// converts every file name, and iconv costs a descriptor and a call per name.
// Any other code page goes through iconv, with one pair of descriptors per
// thread (a descriptor carries state and must not be shared).
#include "platform/kernel/Text.h"

#include <iconv.h>
#include <langinfo.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace kv::os {

namespace {

// ---------------------------------------------------------------- code page

struct CodePageState {
    std::mutex m;
    std::set<std::string> names;  // interned: CodePageName hands out pointers
    const char* name = nullptr;
    std::atomic<bool> utf8{true};
    std::atomic<unsigned> generation{0};
    std::atomic<bool> ready{false};
    // The locale's codeset string the state was made from; a new one means
    // setlocale changed the locale. Null while SetCodePage overrides it.
    std::atomic<const char*> seen{nullptr};
    bool overridden = false;
};

CodePageState& State() {
    static CodePageState s;
    return s;
}

bool IsUtf8Name(const std::string& n) {
    std::string u;
    for (char c : n) {
        if (c != '-' && c != '_') u += c;
    }
    return AsciiUpper(u) == "UTF8";
}

// The C/POSIX locale reports ASCII; it counts as UTF-8.
bool IsPlainLocale(const std::string& n) {
    return n.empty() || n == "ANSI_X3.4-1968" || n == "ASCII" || n == "US-ASCII" || n == "646";
}

void SetLocked(CodePageState& s, const std::string& charset) {
    std::string name = IsPlainLocale(charset) ? std::string("UTF-8") : charset;
    bool utf8 = IsUtf8Name(name);
    if (!utf8) {
        // A charset iconv does not know is treated as UTF-8.
        iconv_t cd = iconv_open("UTF-8", name.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            name = "UTF-8";
            utf8 = true;
        } else {
            iconv_close(cd);
        }
    }
    s.name = s.names.insert(name).first->c_str();
    s.utf8.store(utf8);
    s.generation.fetch_add(1);
    s.ready.store(true);
}

// Follows the locale: text may be converted before the program's
// setlocale(LC_ALL, "") (by static constructors), so a changed locale is noticed
// here without waiting for RefreshCodePage.
void FromLocaleLocked(CodePageState& s) {
    const char* cs = nl_langinfo(CODESET);
    SetLocked(s, cs);
    s.seen.store(cs);
    s.overridden = false;
}

CodePageState& Ready() {
    CodePageState& s = State();
    const char* seen = s.seen.load(std::memory_order_relaxed);
    if (!s.ready.load() || (seen && seen != nl_langinfo(CODESET))) {
        std::lock_guard<std::mutex> lk(s.m);
        if (!s.overridden && (!s.ready.load() || s.seen.load() != nl_langinfo(CODESET))) {
            FromLocaleLocked(s);
        }
    }
    return s;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kUtf16Host = "UTF-16BE";
#else
constexpr const char* kUtf16Host = "UTF-16LE";
#endif

// The calling thread's iconv descriptors for the current code page.
struct IconvPair {
    unsigned generation = ~0u;
    iconv_t toWide = reinterpret_cast<iconv_t>(-1);
    iconv_t fromWide = reinterpret_cast<iconv_t>(-1);
    ~IconvPair() { Close(); }
    void Close() {
        if (toWide != reinterpret_cast<iconv_t>(-1)) iconv_close(toWide);
        if (fromWide != reinterpret_cast<iconv_t>(-1)) iconv_close(fromWide);
        toWide = fromWide = reinterpret_cast<iconv_t>(-1);
    }
};

IconvPair& Descriptors() {
    thread_local IconvPair pair;
    CodePageState& s = Ready();
    unsigned gen = s.generation.load();
    if (pair.generation != gen) {
        pair.Close();
        std::string name;
        {
            std::lock_guard<std::mutex> lk(s.m);
            name = s.name;
        }
        pair.toWide = iconv_open(kUtf16Host, name.c_str());
        pair.fromWide = iconv_open(name.c_str(), kUtf16Host);
        pair.generation = gen;
    }
    return pair;
}

// ---------------------------------------------------------------- UTF-8

constexpr char16_t kReplacement = 0xFFFD;

// Decodes one character at s[0..n); returns its length in bytes and the code
// point in *cp, or 1 with U+FFFD for a byte that starts no valid sequence
// (overlong forms, surrogates and values past U+10FFFF are invalid).
inline size_t DecodeUtf8(const unsigned char* s, size_t n, char32_t* cp) {
    unsigned char b0 = s[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t len;
    char32_t v;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, v = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, v = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, v = b0 & 0x07, min = 0x10000;
    } else {
        *cp = kReplacement;
        return 1;
    }
    if (n < len) {
        *cp = kReplacement;
        return 1;
    }
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            *cp = kReplacement;
            return 1;
        }
        v = (v << 6) | (s[i] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        *cp = kReplacement;
        return 1;
    }
    *cp = v;
    return len;
}

// Converts UTF-8 into at most cap units, whole characters only. A byte that
// starts no valid sequence becomes U+FFFD, or with `escape` the unit DC00h +
// the byte (a file name's own bytes, kept). Returns units stored; *used gets
// the bytes consumed.
size_t Utf8ToUtf16(const char* src, size_t n, char16_t* dst, size_t cap, size_t* used,
                   bool escape = false) {
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    size_t i = 0, o = 0;
    while (i < n) {
        if (s[i] < 0x80) {  // runs of ASCII, the usual case for file names
            if (o >= cap) break;
            dst[o++] = s[i++];
            continue;
        }
        char32_t cp;
        size_t len = DecodeUtf8(s + i, n - i, &cp);
        if (escape && len == 1 && cp == kReplacement) cp = 0xDC00 + s[i];
        if (cp >= 0x10000) {
            if (o + 2 > cap) break;
            cp -= 0x10000;
            dst[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            dst[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            if (o >= cap) break;
            dst[o++] = static_cast<char16_t>(cp);
        }
        i += len;
    }
    *used = i;
    return o;
}

// Converts UTF-16 into at most cap bytes of UTF-8, whole characters only;
// an escaped name byte (DC80h to DCFFh) becomes that byte again, other
// unpaired surrogates become '?'. *used gets the units consumed.
size_t Utf16ToUtf8(const char16_t* src, size_t n, char* dst, size_t cap, size_t* used) {
    size_t i = 0, o = 0;
    while (i < n) {
        char32_t c = src[i];
        size_t take = 1;
        if (c < 0x80) {
            if (o >= cap) break;
            dst[o++] = static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 &&
            src[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            take = 2;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            if (o >= cap) break;
            dst[o++] = static_cast<char>(c - 0xDC00);
            ++i;
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';
        }
        unsigned char buf[4];
        size_t len;
        if (c < 0x80) {
            buf[0] = static_cast<unsigned char>(c), len = 1;
        } else if (c < 0x800) {
            buf[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            buf[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            len = 2;
        } else if (c < 0x10000) {
            buf[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            buf[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            buf[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            len = 3;
        } else {
            buf[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
            buf[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            buf[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            buf[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            len = 4;
        }
        if (o + len > cap) break;
        std::memcpy(dst + o, buf, len);
        o += len;
        i += take;
    }
    *used = i;
    return o;
}

// ---------------------------------------------------------------- iconv

// Code page -> UTF-16 through iconv; iconv stores whole characters only, and
// stops with E2BIG when the next one does not fit.
size_t IconvToWide(const char* src, size_t n, char16_t* dst, size_t cap, size_t* used) {
    IconvPair& p = Descriptors();
    if (p.toWide == reinterpret_cast<iconv_t>(-1)) return Utf8ToUtf16(src, n, dst, cap, used);
    iconv(p.toWide, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(src);
    size_t inLeft = n;
    char* out = reinterpret_cast<char*>(dst);
    size_t outLeft = cap * sizeof(char16_t);
    while (inLeft > 0) {
        if (iconv(p.toWide, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) break;
        // An invalid or incomplete sequence: one replacement character per byte.
        if (outLeft < sizeof(char16_t)) break;
        char16_t r = kReplacement;
        std::memcpy(out, &r, sizeof r);
        out += sizeof r;
        outLeft -= sizeof r;
        ++in;
        --inLeft;
    }
    *used = n - inLeft;
    return (cap * sizeof(char16_t) - outLeft) / sizeof(char16_t);
}

size_t IconvFromWide(const char16_t* src, size_t n, char* dst, size_t cap, size_t* used) {
    IconvPair& p = Descriptors();
    if (p.fromWide == reinterpret_cast<iconv_t>(-1)) return Utf16ToUtf8(src, n, dst, cap, used);
    iconv(p.fromWide, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(src));
    size_t inLeft = n * sizeof(char16_t);
    char* out = dst;
    size_t outLeft = cap;
    while (inLeft > 0) {
        if (iconv(p.fromWide, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) break;
        // Not representable (EILSEQ), or an unpaired surrogate: '?' for the
        // character, both units of a pair.
        if (outLeft < 1) break;
        *out++ = '?';
        --outLeft;
        size_t skip = sizeof(char16_t);
        char16_t u;
        std::memcpy(&u, in, sizeof u);
        if (u >= 0xD800 && u <= 0xDBFF && inLeft >= 2 * sizeof(char16_t)) {
            char16_t u2;
            std::memcpy(&u2, in + sizeof u, sizeof u2);
            if (u2 >= 0xDC00 && u2 <= 0xDFFF) skip = 2 * sizeof(char16_t);
        }
        if (skip > inLeft) skip = inLeft;
        in += skip;
        inLeft -= skip;
    }
    // A stateful code page returns to its initial state; that must fit too.
    char* mark = out;
    size_t markLeft = outLeft;
    if (iconv(p.fromWide, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) {
        out = mark;
        outLeft = markLeft;
    }
    *used = (n * sizeof(char16_t) - inLeft) / sizeof(char16_t);
    return cap - outLeft;
}

size_t ToWide(const char* src, size_t n, char16_t* dst, size_t cap, size_t* used) {
    if (Ready().utf8.load(std::memory_order_relaxed)) return Utf8ToUtf16(src, n, dst, cap, used);
    return IconvToWide(src, n, dst, cap, used);
}

size_t FromWide(const char16_t* src, size_t n, char* dst, size_t cap, size_t* used) {
    if (Ready().utf8.load(std::memory_order_relaxed)) return Utf16ToUtf8(src, n, dst, cap, used);
    return IconvFromWide(src, n, dst, cap, used);
}

// ---------------------------------------------------------------- upper case

// Upper-case forms of U+0000..U+04FF; everything above maps to itself.
struct UpperTable {
    char16_t map[0x500];
    UpperTable() {
        for (unsigned c = 0; c < 0x500; ++c) map[c] = static_cast<char16_t>(c);
        for (unsigned c = 'a'; c <= 'z'; ++c) map[c] = static_cast<char16_t>(c - 32);
        // Latin-1 Supplement: à..þ except the division sign; ÿ -> Ÿ.
        for (unsigned c = 0xE0; c <= 0xFE; ++c) {
            if (c != 0xF7) map[c] = static_cast<char16_t>(c - 32);
        }
        map[0xFF] = 0x178;
        // Latin Extended-A: pairs (upper, lower); the dotless i and the long s
        // are left alone (NTFS does not fold them onto I and S).
        auto pairs = [&](unsigned first, unsigned last) {
            for (unsigned c = first; c + 1 <= last; c += 2) map[c + 1] = static_cast<char16_t>(c);
        };
        pairs(0x100, 0x12F);
        pairs(0x132, 0x137);
        pairs(0x139, 0x148);
        pairs(0x14A, 0x177);
        pairs(0x179, 0x17E);
        // Greek.
        for (unsigned c = 0x3B1; c <= 0x3CB; ++c) {
            if (c != 0x3C2) map[c] = static_cast<char16_t>(c - 32);
        }
        map[0x3C2] = 0x3A3;  // final sigma
        map[0x3AC] = 0x386;
        map[0x3AD] = 0x388;
        map[0x3AE] = 0x389;
        map[0x3AF] = 0x38A;
        map[0x3CC] = 0x38C;
        map[0x3CD] = 0x38E;
        map[0x3CE] = 0x38F;
        // Cyrillic.
        for (unsigned c = 0x430; c <= 0x44F; ++c) map[c] = static_cast<char16_t>(c - 32);
        for (unsigned c = 0x450; c <= 0x45F; ++c) map[c] = static_cast<char16_t>(c - 80);
        pairs(0x460, 0x481);
        pairs(0x48A, 0x4BF);
        for (unsigned c = 0x4C1; c + 1 <= 0x4CE; c += 2) map[c + 1] = static_cast<char16_t>(c);
        map[0x4CF] = 0x4C0;
        pairs(0x4D0, 0x4FF);
    }
};

const UpperTable& Upper() {
    static const UpperTable t;
    return t;
}

}  // namespace

// ---------------------------------------------------------------- public

namespace {

// The bounded form of both directions: a NUL-terminated source (srcLen < 0) is
// converted into dstCap - 1 units and terminated; a counted one fills dstCap.
template <typename From, typename To, typename Conv>
size_t Bounded(const From* src, ptrdiff_t srcLen, To* dst, size_t dstCap, Conv conv) {
    if (!dst || dstCap == 0) return 0;
    size_t used;
    if (srcLen < 0) {
        size_t len = 0;
        while (src && src[len]) ++len;
        size_t n = len ? conv(src, len, dst, dstCap - 1, &used) : 0;
        dst[n] = 0;
        return n + 1;
    }
    return src ? conv(src, static_cast<size_t>(srcLen), dst, dstCap, &used) : 0;
}

// The unbounded form: converts in pieces through a buffer until all is done.
template <typename Out, typename In, typename Conv>
Out Whole(const In& s, Conv conv) {
    Out out;
    typename Out::value_type buf[1024];
    size_t pos = 0;
    while (pos < s.size()) {
        size_t used = 0;
        size_t n = conv(s.data() + pos, s.size() - pos, buf, 1024, &used);
        out.append(buf, n);
        if (used == 0) break;  // cannot happen with this much room
        pos += used;
    }
    return out;
}

}  // namespace

size_t AnsiToWide(const char* src, ptrdiff_t srcLen, char16_t* dst, size_t dstCap) {
    return Bounded(src, srcLen, dst, dstCap, ToWide);
}

size_t WideToAnsi(const char16_t* src, ptrdiff_t srcLen, char* dst, size_t dstCap) {
    return Bounded(src, srcLen, dst, dstCap, FromWide);
}

std::u16string AnsiToWide(const std::string& s) {
    return Whole<std::u16string>(s, ToWide);
}

std::string WideToAnsi(const std::u16string& s) {
    return Whole<std::string>(s, FromWide);
}

std::u16string AnsiNameToWide(const std::string& s) {
    if (!Ready().utf8.load(std::memory_order_relaxed)) return AnsiToWide(s);
    std::u16string out(s.size(), u'\0');
    out.resize(NameToWide(s, out.data(), out.size()));
    return out;
}

size_t AnsiNameToWide(const char* src, char16_t* dst, size_t dstCap) {
    if (!Ready().utf8.load(std::memory_order_relaxed)) return AnsiToWide(src, -1, dst, dstCap);
    if (!dst || dstCap == 0) return 0;
    const size_t n = NameToWide(src ? src : "", dst, dstCap - 1);
    dst[n] = 0;
    return n + 1;
}

std::u16string Utf8ToWide(std::string_view s) {
    std::u16string out(s.size(), u'\0');  // never more units than bytes
    size_t used;
    out.resize(Utf8ToUtf16(s.data(), s.size(), out.data(), out.size(), &used));
    return out;
}

size_t NameToWide(std::string_view s, char16_t* dst, size_t dstCap) {
    size_t used = 0;
    return dst ? Utf8ToUtf16(s.data(), s.size(), dst, dstCap, &used, true) : 0;
}

bool IsEscapedNameByte(char16_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

size_t Utf8ToWide(std::string_view s, char16_t* dst, size_t dstCap) {
    size_t used;
    return dst ? Utf8ToUtf16(s.data(), s.size(), dst, dstCap, &used) : 0;
}

std::string WideToUtf8(std::u16string_view s) {
    std::string out(s.size() * 3, '\0');  // at most 3 bytes per unit
    out.resize(WideToUtf8(s, out.data(), out.size()));
    return out;
}

size_t WideToUtf8(std::u16string_view s, char* dst, size_t dstCap) {
    size_t used;
    return Utf16ToUtf8(s.data(), s.size(), dst, dstCap, &used);
}

size_t WideLength(const char16_t* s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

std::string AsciiUpper(std::string_view s) {
    std::string up(s);
    for (char& c : up) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return up;
}

char16_t WideToUpper(char16_t c) {
    return c < 0x500 ? Upper().map[c] : c;
}

int WideCompareNoCase(std::u16string_view a, std::u16string_view b) {
    const UpperTable& t = Upper();
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i] < 0x500 ? t.map[a[i]] : a[i];
        char16_t y = b[i] < 0x500 ? t.map[b[i]] : b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

void RefreshCodePage() {
    CodePageState& s = State();
    std::lock_guard<std::mutex> lk(s.m);
    FromLocaleLocked(s);
}

bool SetCodePage(const char* charset) {
    CodePageState& s = State();
    std::lock_guard<std::mutex> lk(s.m);
    if (!charset) {
        FromLocaleLocked(s);
        return true;
    }
    if (!IsPlainLocale(charset) && !IsUtf8Name(charset)) {
        iconv_t cd = iconv_open("UTF-8", charset);
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        iconv_close(cd);
    }
    SetLocked(s, charset);
    s.seen.store(nullptr);
    s.overridden = true;
    return true;
}

const char* CodePageName() {
    CodePageState& s = Ready();
    std::lock_guard<std::mutex> lk(s.m);
    return s.name;
}

}  // namespace kv::os
