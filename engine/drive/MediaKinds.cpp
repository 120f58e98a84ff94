/*
 * Holds one constant table that ties a disc kind to its drive profile, speed unit and handling,
 * and the lookups over it. A profile reported by a drive becomes a kind code through
 * MediaTypeFromProfile, and MediaRow turns that code into the row other code consults, for
 * instance RulesOf when the write parameters page is built. Both scan linearly and take the first
 * match. The table is never modified, so the lookups share no mutable state and need no call
 * order.
 */
#include "engine/drive/MediaKinds.h"

namespace {

using F = MediaFamily;
using Fmt = MediaFormat;
using E = MediaErase;

constexpr int kCd1x = 176;    // 1x CD: 176.4 kB/s
constexpr int kDvd1x = 1385;  // 1x DVD
// Eight times this is 35960, beyond a signed 16-bit value, while 7x (31465) still fits.
constexpr int kBd1x = 4495;   // 1x BD: 36 Mbit/s

// The kMediaNone row must stay first, because MediaRow falls back to index 0. Codes must be
// unique, or the later row is unreachable. rulesOf is followed one step only, so it has to name a
// kind whose own rulesOf is itself: BD-RE points to DVD+RW, yet keeps its own format, erase and 1x
// speed.
const MediaKindRow kRows[] = {
    {kMediaNone, 0x0000, "no disc, or a disc of an unknown kind", F::None, kMediaNone, Fmt::None,
     E::Blank, kCd1x, true, nullptr},
    {kMediaCdRom, 0x0008, "CD-ROM", F::Cd, kMediaCdRom, Fmt::None, E::Blank, kCd1x, true, nullptr},
    {kMediaCdR, 0x0009, "CD-R", F::Cd, kMediaCdR, Fmt::None, E::Blank, kCd1x, true, nullptr},
    {kMediaCdRw, 0x000A, "CD-RW", F::Cd, kMediaCdRw, Fmt::None, E::Blank, kCd1x, true, nullptr},
    {kMediaDvdRom, 0x0010, "DVD-ROM", F::Dvd, kMediaDvdRom, Fmt::None, E::Blank, kDvd1x, true,
     nullptr},
    {kMediaDvdR, 0x0011, "DVD-R", F::Dvd, kMediaDvdR, Fmt::None, E::Blank, kDvd1x, true, nullptr},
    {kMediaDvdRam, 0x0012, "DVD-RAM", F::Dvd, kMediaDvdRam, Fmt::None, E::DvdRam, kDvd1x, false,
     nullptr},
    {kMediaDvdR7, 0x0000, "DVD-R", F::Dvd, kMediaDvdR7, Fmt::None, E::Blank, kDvd1x, true, nullptr},
    {kMediaDvdRwRestricted, 0x0013, "DVD-RW (restricted overwrite)", F::Dvd, kMediaDvdRwRestricted,
     Fmt::None, E::Blank, kDvd1x, true, nullptr},
    {kMediaDvdRwSequential, 0x0014, "DVD-RW (sequential)", F::Dvd, kMediaDvdRwSequential, Fmt::None,
     E::Blank, kDvd1x, true, nullptr},
    {kMediaDvdPlusRw, 0x001A, "DVD+RW", F::Dvd, kMediaDvdPlusRw, Fmt::DvdPlusRw, E::DvdPlusRw,
     kDvd1x, false, nullptr},
    {kMediaDvdPlusR, 0x001B, "DVD+R", F::Dvd, kMediaDvdPlusR, Fmt::None, E::Blank, kDvd1x, false,
     nullptr},
    {kMediaDvdPlusRDl, 0x002B, "DVD+R DL", F::Dvd, kMediaDvdPlusRDl, Fmt::None, E::Blank, kDvd1x,
     false, nullptr},
    {kMediaDvdPlusRw13, 0x0000, "DVD+RW", F::Dvd, kMediaDvdPlusRw13, Fmt::DvdPlusRw, E::DvdPlusRw,
     kDvd1x, false, nullptr},
    {kMediaDvdR14, 0x0000, "DVD-R", F::Dvd, kMediaDvdR14, Fmt::None, E::Blank, kDvd1x, true,
     nullptr},
    {kMediaDdcdRom, 0x0020, "DDCD-ROM", F::Cd, kMediaDdcdRom, Fmt::None, E::Blank, kCd1x, true,
     nullptr},
    {kMediaDdcdR, 0x0021, "DDCD-R", F::Cd, kMediaDdcdR, Fmt::None, E::Blank, kCd1x, true, nullptr},
    {kMediaDdcdRw, 0x0022, "DDCD-RW", F::Cd, kMediaDdcdRw, Fmt::None, E::Blank, kCd1x, true,
     nullptr},
    // Blu-ray: BD-R is appended in sessions as a DVD+R is (closing its track
    // and session, finalised on request); BD-RE is formatted with spare areas
    // before its first use and then overwritten in place as a DVD+RW.
    {kMediaBdRom, 0x0040, "BD-ROM", F::Bd, kMediaDvdRom, Fmt::None, E::Blank, kBd1x, false,
     nullptr},
    {kMediaBdRSequential, 0x0041, "BD-R", F::Bd, kMediaDvdPlusR, Fmt::None, E::Blank, kBd1x, false,
     nullptr},
    {kMediaBdRRandom, 0x0042, "BD-R (random recording)", F::Bd, kMediaDvdPlusR, Fmt::None, E::Blank,
     kBd1x, false,
     u"The BD-R is formatted for random recording, which this program does not write; a BD-R "
     u"in sequential recording can be appended to in sessions (nothing was written)"},
    {kMediaBdRe, 0x0043, "BD-RE", F::Bd, kMediaDvdPlusRw, Fmt::BdRe, E::BdRe, kBd1x, false,
     nullptr},
    // The double-layer DVDs: DVD-R DL in sequential recording as a DVD-R, and
    // DVD+RW DL as a DVD+RW with the capacity its drive lists.
    {kMediaDvdRDlSequential, 0x0015, "DVD-R DL", F::Dvd, kMediaDvdR, Fmt::None, E::Blank, kDvd1x,
     true, nullptr},
    {kMediaDvdRDlLayerJump, 0x0016, "DVD-R DL (layer jump)", F::Dvd, kMediaDvdR, Fmt::None,
     E::Blank, kDvd1x, true,
     u"The DVD-R DL is set to layer jump recording, which this program does not write; in "
     u"sequential recording it can (nothing was written)"},
    {kMediaDvdPlusRwDl, 0x002A, "DVD+RW DL", F::Dvd, kMediaDvdPlusRw, Fmt::DvdPlusRwReported,
     E::DvdPlusRw, kDvd1x, false, nullptr},
};

}  // namespace

const MediaKindRow& MediaRow(int mediaType) {
    for (const MediaKindRow& row : kRows)
        if (row.code == mediaType) return row;
    // An unknown code still yields a usable row, so callers can read fields without a null test.
    return kRows[0];
}

int MediaTypeFromProfile(uint16_t profile) {
    // Several kinds carry profile 0 because no profile names them; zero must never resolve to one
    // of those, whatever the row order.
    if (profile == 0) return kMediaNone;
    for (const MediaKindRow& row : kRows)
        if (row.profile == profile) return row.code;
    // An unlisted profile gives the same result as no disc, so callers cannot tell the two apart.
    return kMediaNone;
}

// Writes through count unconditionally, so it must not be null. The rows are static: callers may
// keep the pointer and must not free it.
const MediaKindRow* AllMediaRows(int* count) {
    *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}
