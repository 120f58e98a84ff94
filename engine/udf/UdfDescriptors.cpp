#include "engine/udf/UdfDescriptors.h"

#include <array>
#include <cstring>

#include "engine/udf/Udf.h"

namespace {

// crc = (crc << 8) ^ table[(crc >> 8) ^ byte]; the table's entry 1 is 0x1021.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i << 8;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
        t[i] = uint16_t(r);
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

// Eight bytes at a time: slice[k][x] is the register after the byte x followed by
// k zero bytes. The register's two bytes fold into the first two bytes of each
// group of eight, and the eight contributions are combined by exclusive or.
constexpr int kSlices = 8;
constexpr std::array<std::array<uint16_t, 256>, kSlices> MakeSliceTables() {
    std::array<std::array<uint16_t, 256>, kSlices> t{};
    t[0] = kCrcTable;
    for (int k = 1; k < kSlices; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t r = t[k - 1][i];
            t[k][i] = uint16_t((r << 8) ^ kCrcTable[r >> 8]);
        }
    }
    return t;
}
constexpr std::array<std::array<uint16_t, 256>, kSlices> kSliceTables = MakeSliceTables();

// Feeding zero bytes to the CRC register is a linear map of its 16 bits, so the
// effect of 2^b zero bytes can be tabled once: the register r becomes
// high[r >> 8] ^ low[r & 0xFF]. A File Entry is mostly zeros, and skipping them
// keeps the generation of the file structures fast.
constexpr int kZeroLevels = 13;  // runs of 1, 2, 4, ... 4096 bytes
struct ZeroMap {
    std::array<uint16_t, 256> high, low;
    constexpr uint16_t operator()(uint16_t r) const { return high[r >> 8] ^ low[r & 0xFF]; }
};
constexpr std::array<ZeroMap, kZeroLevels> MakeZeroMaps() {
    std::array<ZeroMap, kZeroLevels> m{};
    for (unsigned i = 0; i < 256; ++i) {
        m[0].high[i] = kCrcTable[i];
        m[0].low[i] = uint16_t(i << 8);
    }
    for (int b = 1; b < kZeroLevels; ++b) {
        for (unsigned i = 0; i < 256; ++i) {
            m[b].high[i] = m[b - 1](m[b - 1](uint16_t(i << 8)));
            m[b].low[i] = m[b - 1](m[b - 1](uint16_t(i)));
        }
    }
    return m;
}
constexpr std::array<ZeroMap, kZeroLevels> kZeroMaps = MakeZeroMaps();

// Days since 1970-01-01 to the Gregorian calendar (leap years every fourth year
// except century years not divisible by 400).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
    days += 719468;  // shift the epoch to 0000-03-01
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = int64_t(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

void PutTimestamp(uint8_t* out, int offsetMinutes, int year, unsigned month, unsigned day,
                  unsigned hour, unsigned minute, unsigned second) {
    using namespace udf_time;
    std::memset(out, 0, kBytes);
    // Type 1 (local time) in the top four bits, the offset from UTC in minutes as
    // a 12-bit two's complement number below it.
    PutLe16(out + kTypeAndZone, uint16_t(0x1000 | (offsetMinutes & 0x0FFF)));
    PutLe16(out + kYear, uint16_t(int16_t(year)));
    out[kMonth] = uint8_t(month);
    out[kDay] = uint8_t(day);
    out[kHour] = uint8_t(hour);
    out[kMinute] = uint8_t(minute);
    out[kSecond] = uint8_t(second);
}

}  // namespace

uint16_t UdfCrc(const uint8_t* data, size_t length, uint16_t crc) {
    const auto& t = kSliceTables;
    for (; length >= kSlices; length -= kSlices, data += kSlices) {
        crc =
            uint16_t(t[7][data[0] ^ (crc >> 8)] ^ t[6][data[1] ^ (crc & 0xFF)] ^ t[5][data[2]] ^
                     t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]]);
    }
    for (size_t i = 0; i < length; ++i)
        crc = uint16_t((crc << 8) ^ kCrcTable[(crc >> 8) ^ data[i]]);
    return crc;
}

uint16_t UdfCrcZeros(uint16_t crc, size_t count) {
    constexpr size_t kTop = size_t{1} << (kZeroLevels - 1);
    for (int b = 0; b < kZeroLevels - 1; ++b) {
        if (count & (size_t{1} << b)) crc = kZeroMaps[b](crc);
    }
    for (size_t n = count / kTop; n > 0; --n) crc = kZeroMaps[kZeroLevels - 1](crc);
    return crc;
}

void UdfMakeTagWithCrc(uint8_t* descriptor, uint16_t identifier, uint16_t crc, uint16_t crcLength,
                       uint32_t location) {
    using namespace udf_tag;
    uint8_t* tag = descriptor;
    PutLe16(tag + kIdentifier, identifier);
    PutLe16(tag + kVersion, 2);
    tag[kChecksum] = 0;
    tag[kChecksum + 1] = 0;  // reserved
    PutLe16(tag + kSerial, 1);
    PutLe16(tag + kCrc, crc);
    PutLe16(tag + kCrcLength, crcLength);
    PutLe32(tag + kLocation, location);
    uint8_t sum = 0;
    for (size_t i = 0; i < kBytes; ++i) sum = uint8_t(sum + (i == kChecksum ? 0 : tag[i]));
    tag[kChecksum] = sum;
}

void UdfMakeTag(uint8_t* descriptor, uint16_t identifier, uint16_t crcLength, uint32_t location) {
    UdfMakeTagWithCrc(descriptor, identifier, UdfCrc(descriptor + udf_tag::kBytes, crcLength),
                      crcLength, location);
}

void UdfMakeTimestamp(const kv::os::CalendarTime& t, int offsetMinutes, uint8_t* out) {
    PutTimestamp(out, offsetMinutes, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void UdfMakeTimestamp(int64_t unixSeconds, uint8_t* out) {
    int64_t days = unixSeconds / 86400;
    int64_t rest = unixSeconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    const unsigned secs = unsigned(rest);
    PutTimestamp(out, 0, int(year), month, day, secs / 3600, secs / 60 % 60, secs % 60);
}

int UdfCompressUnicode(int count, int compressionId, const char16_t* src, uint8_t* dst) {
    if (compressionId != 8 && compressionId != 16) return -1;
    uint8_t* p = dst;
    *p++ = uint8_t(compressionId);
    for (int i = 0; i < count; ++i) {
        if (compressionId == 16) *p++ = uint8_t(src[i] >> 8);
        *p++ = uint8_t(src[i]);
    }
    return int(p - dst);
}

void UdfPutDString(uint8_t* field, size_t fieldSize, const uint8_t* bytes, size_t length) {
    std::memset(field, 0, fieldSize);
    if (length == 0) return;
    if (length > fieldSize - 1) length = fieldSize - 1;
    std::memcpy(field, bytes, length);
    field[fieldSize - 1] = uint8_t(length);
}

void UdfPutCharSpec(uint8_t* field) {
    static constexpr char kOsta[] = "OSTA Compressed Unicode";
    std::memset(field, 0, udf_charspec::kBytes);
    std::memcpy(field + udf_charspec::kInformation, kOsta, sizeof kOsta - 1);  // type 0
}

void UdfPutRegId(uint8_t* field, const char* identifier, const uint8_t* suffix,
                 size_t suffixLength) {
    using namespace udf_regid;
    std::memset(field, 0, kBytes);
    const size_t n = strnlen(identifier, kIdentifierBytes);
    std::memcpy(field + kIdentifier, identifier, n);
    if (suffixLength > kSuffixBytes) suffixLength = kSuffixBytes;
    if (suffixLength) std::memcpy(field + kSuffix, suffix, suffixLength);
}

void UdfPutImplementationId(uint8_t* field) {
    static constexpr uint8_t kSuffix[] = {0x06};  // operating system class 6
    UdfPutRegId(field, kUdfImplementationName, kSuffix, sizeof kSuffix);
}
