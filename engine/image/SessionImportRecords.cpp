// The readings of old directory records declared in SessionImportRecords.h.
#include "engine/image/SessionImportRecords.h"

#include <algorithm>

#include "engine/image/RockRidge.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"

namespace old_session {

std::string Printable(std::u16string_view name) {
    std::u16string s(name);
    for (auto& c : s)
        if (c < 0x20 || c == 0x7F) c = u'?';
    return kv::os::WideToAnsi(s);
}

uint64_t RecordedFileTime(const uint8_t* d) {
    const int64_t year = 1900 + d[0];
    // Day 31 passes for every month, so a recorded 31 February 2001 runs on into 3 March.
    const int64_t month = std::clamp<int>(d[1], 1, 12);
    const int64_t day = std::clamp<int>(d[2], 1, 31);
    const int64_t hour = std::min<int>(d[3], 23);
    const int64_t minute = std::min<int>(d[4], 59);
    const int64_t second = std::min<int>(d[5], 59);
    // The byte is signed: 0xFC reads as -4, one hour west of UTC.
    int64_t offset = static_cast<int8_t>(d[6]);
    if (offset < -48 || offset > 52) offset = 0;

    // Days since 1970-01-01 of a proleptic Gregorian date.
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = y / 400;  // years here are positive
    const int64_t yoe = y - era * 400;
    // Years are counted from March so that the leap day comes last. 1970-01-01 gives y 1969, yoe
    // 369, doy 306 and doe 135080, hence day 0.
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;

    // Subtracting the offset turns local time into UTC: 12:00 with offset 4 becomes 11:00.
    const int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second - offset * 15 * 60;
    return kv::os::UnixToFileTime(unix, 0);
}

// TreeImport::Record copies an accepted name into a FindDataW by its own length, so it relies on
// the length limit here.
bool UsableName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    // A Rock Ridge name may be longer than an entry's record holds.
    if (name.size() >= size_t(kv::os::kMaxPath)) return false;
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/') return false;
    }
    return true;
}

uint32_t SystemUseStart(const uint8_t* rec) {
    const uint32_t m = rec[iso_record::kIdentifierLength];
    // An even identifier length gets the pad byte: with 33 header bytes, length 1 gives 34 and
    // length 8 gives 42.
    return kRecordHeaderBytes + m + (m % 2 == 0 ? 1 : 0);
}

int SharingProtocolSkip(const uint8_t* dot) {
    using namespace susp;
    const uint32_t len = dot[iso_record::kLength];
    const uint32_t su = SystemUseStart(dot);
    // The whole SP entry must lie inside the record before any of its bytes are read.
    if (len < kMinRecordBytes || su + kSpBytes > len) return -1;
    const uint8_t* sp = dot + su;
    if (sp[kSignature] != 'S' || sp[kSignature + 1] != 'P' || sp[kLength] < kSpBytes ||
        sp[kSpCheck] != 0xBE || sp[kSpCheck + 1] != 0xEF)
        return -1;
    // One unsigned byte, so a found entry never yields -1; 0 means entries start right at the
    // field.
    return sp[kSpSkip];
}

void RockRidge::AddLinkComponents(const uint8_t* e, uint32_t n) {
    using namespace susp;
    isLink = true;
    for (uint32_t q = kSlComponents; q + kComponentText <= n;) {
        const uint8_t flags = e[q + kComponentFlags];
        const uint32_t len = e[q + kComponentLength];
        if (q + kComponentText + len > n || link.size() > kMaxRockRidgeName * 4) break;
        // linkSlash outlives the call, so a path split over several SL entries joins correctly:
        // root, "usr", "lib" gives "/usr/lib".
        if (linkSlash) link += '/';
        linkSlash = true;
        if (flags & kComponentRoot) {
            link += '/';
            linkSlash = false;
        } else if (flags & kComponentCurrent) {
            link += '.';
        } else if (flags & kComponentParent) {
            link += "..";
        } else {
            link.append(reinterpret_cast<const char*>(e + q + kComponentText), len);
            // A component "li" flagged as continued, then "b", gives "lib" without a slash
            // between.
            linkSlash = !(flags & kComponentContinue);  // goes on in the next record
        }
        q += kComponentText + len;
    }
}

}  // namespace old_session
