/*
 * Describes the kinds of disc through one constant table, which is searched by kind or by
 * configuration name or handed out whole, and converts block addresses to minutes, seconds and
 * frames. Results refer to static storage, so callers free nothing and may keep them. The row for
 * None has to stay first, because the lookup by kind falls back on it.
 */
#include "platform/devices/Media.h"

#include <strings.h>

#include <string>

namespace kv::dev {

namespace {

// Capacities: CD 80 minutes (free blocks of a blank disc: lead-out start minus
// the two run-out blocks); DVD 4.7 GB single layer, 8.5 GB dual layer; DVD-RAM
// 4.7 GB formatted with its spare areas. BD 25 GB a layer (100 GB for three
// layers of BDXL); BD-RE formatted with its default spare areas, or without.
constexpr uint32_t kCdFree = kCdLeadOutStart - kCdRunOutBlocks;
// Counted in blocks of 2048 bytes: 2295104 * 2048 = 4700372992 bytes.
constexpr uint32_t kDvd = 2295104;
constexpr uint32_t kDvdPlusDl = 4173824;
constexpr uint32_t kDvdMinusDl = 4171712;
constexpr uint32_t kBd = 12219392, kBdDl = 24438784, kBdTl = 48878592;
// The spare areas take 12219392 - 11826176 = 393216 blocks from a single layer disc and twice that
// from a dual layer one.
constexpr uint32_t kBdReSpared = 11826176, kBdReDlSpared = 23652352;

using R = Recording;
using F = Family;
// This equals the member's default, but rows that set a later field must still spell it out, since
// the initialisers are positional.
constexpr SessionClosing kByPage = SessionClosing::ByWriteParameters;
constexpr SessionClosing kAppendable = SessionClosing::Appendable;

// A row that ends early takes the defaults of MediumInfo: "cd-r" stops at its capacity and so is
// Family::Cd, closed by write parameters and not blankable. Profiles are not unique (three rows
// share 0x0041), so a profile alone does not identify a kind.
const MediumInfo kMedia[] = {
    // kind, name, profile, recording, cd, erasable, capacity, family, closing,
    // host format, raw capacity, blankable
    {MediumKind::None, "none", 0x0000, R::ReadOnly, false, false, 0},
    {MediumKind::CdRom, "cd-rom", 0x0008, R::ReadOnly, true, false, kCdFree},
    {MediumKind::CdR, "cd-r", 0x0009, R::Sequential, true, false, kCdFree},
    {MediumKind::CdRw, "cd-rw", 0x000A, R::Sequential, true, true, kCdFree, F::Cd, kByPage, 0, 0,
     true},
    {MediumKind::DvdRom, "dvd-rom", 0x0010, R::ReadOnly, false, false, kDvd, F::Dvd},
    {MediumKind::DvdR, "dvd-r", 0x0011, R::Sequential, false, false, kDvd, F::Dvd},
    {MediumKind::DvdRwSequential, "dvd-rw", 0x0014, R::Sequential, false, true, kDvd, F::Dvd,
     kByPage, 0, 0, true},
    {MediumKind::DvdRwRestricted, "dvd-rw-ro", 0x0013, R::Overwrite, false, true, kDvd, F::Dvd,
     kByPage, 0, 0, true},
    {MediumKind::DvdRam, "dvd-ram", 0x0012, R::Overwrite, false, true, 2236704, F::Dvd},
    {MediumKind::DvdPlusRw, "dvd+rw", 0x001A, R::Overwrite, false, true, kDvd, F::Dvd, kByPage,
     0x26},
    {MediumKind::DvdPlusR, "dvd+r", 0x001B, R::Sequential, false, false, kDvd, F::Dvd, kAppendable},
    {MediumKind::DvdPlusRDl, "dvd+r-dl", 0x002B, R::Sequential, false, false, kDvdPlusDl, F::Dvd,
     kAppendable},
    {MediumKind::DvdRDl, "dvd-r-dl", 0x0015, R::Sequential, false, false, kDvdMinusDl, F::Dvd},
    {MediumKind::DvdPlusRwDl, "dvd+rw-dl", 0x002A, R::Overwrite, false, true, kDvdPlusDl, F::Dvd,
     kByPage, 0x26},
    {MediumKind::BdRom, "bd-rom", 0x0040, R::ReadOnly, false, false, kBd, F::Bd},
    {MediumKind::BdR, "bd-r", 0x0041, R::Sequential, false, false, kBd, F::Bd, kAppendable},
    {MediumKind::BdRDl, "bd-r-dl", 0x0041, R::Sequential, false, false, kBdDl, F::Bd, kAppendable},
    {MediumKind::BdRTl, "bd-r-tl", 0x0041, R::Sequential, false, false, kBdTl, F::Bd, kAppendable},
    {MediumKind::BdRe, "bd-re", 0x0043, R::Overwrite, false, true, kBdReSpared, F::Bd, kByPage,
     0x30, kBd},
    {MediumKind::BdReDl, "bd-re-dl", 0x0043, R::Overwrite, false, true, kBdReDlSpared, F::Bd,
     kByPage, 0x30, kBdDl},
    {MediumKind::BdRRandom, "bd-r-rrm", 0x0042, R::Overwrite, false, false, kBd, F::Bd},
    {MediumKind::DvdRDlLayerJump, "dvd-r-dl-jump", 0x0016, R::Sequential, false, false,
     kDvdMinusDl, F::Dvd},
};

}  // namespace

const MediumInfo& InfoOf(MediumKind kind) {
    for (const auto& m : kMedia)
        if (m.kind == kind) return m;
    return kMedia[0];
}

bool MediumKindFromName(std::string_view name, MediumKind* out) {
    // strcasecmp needs a terminating null, which a string_view does not guarantee, hence the copy.
    std::string n(name);
    for (const auto& m : kMedia) {
        if (strcasecmp(m.name, n.c_str()) == 0) {
            *out = m.kind;
            return true;
        }
    }
    // A second name for None, whose table name is "none".
    if (strcasecmp(n.c_str(), "empty") == 0) {
        *out = MediumKind::None;
        return true;
    }
    return false;
}

const MediumInfo* AllMedia(int* count) {
    *count = static_cast<int>(sizeof(kMedia) / sizeof(kMedia[0]));
    return kMedia;
}

// The three bytes are plain binary, not BCD. LBA 359849 gives f = 359999, hence 79, 59 and 74.
void LbaToMsf(int64_t lba, uint8_t msf[3]) {
    int64_t f = lba + 150;
    // LBA -151 gives f = -1, which becomes 449999 and so 99:59:74; left negative, the casts below
    // would store wrapped bytes.
    if (f < 0) f += 450000;  // lead-in addresses count back from 100:00:00
    // Minutes fit the byte up to LBA 1151849 (255:59:74); beyond that they wrap.
    msf[0] = static_cast<uint8_t>(f / (60 * 75));
    msf[1] = static_cast<uint8_t>((f / 75) % 60);
    msf[2] = static_cast<uint8_t>(f % 75);
}

}  // namespace kv::dev
