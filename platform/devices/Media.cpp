#include "platform/devices/Media.h"

#include <strings.h>

#include <string>

namespace kv::dev {

namespace {

// Capacities: CD 80 minutes (free blocks of a blank disc: lead-out start minus
// the two run-out blocks); DVD 4.7 GB single layer, 8.5 GB dual layer; DVD-RAM
// 4.7 GB formatted with its spare areas.
constexpr uint32_t kCdFree = kCdLeadOutStart - kCdRunOutBlocks;
constexpr uint32_t kDvd = 2295104;

const MediumInfo kMedia[] = {
    {MediumKind::None, "none", 0x0000, Recording::ReadOnly, false, false, 0},
    {MediumKind::CdRom, "cd-rom", 0x0008, Recording::ReadOnly, true, false, kCdFree},
    {MediumKind::CdR, "cd-r", 0x0009, Recording::Sequential, true, false, kCdFree},
    {MediumKind::CdRw, "cd-rw", 0x000A, Recording::Sequential, true, true, kCdFree},
    {MediumKind::DvdRom, "dvd-rom", 0x0010, Recording::ReadOnly, false, false, kDvd},
    {MediumKind::DvdR, "dvd-r", 0x0011, Recording::Sequential, false, false, kDvd},
    {MediumKind::DvdRwSequential, "dvd-rw", 0x0014, Recording::Sequential, false, true, kDvd},
    {MediumKind::DvdRwRestricted, "dvd-rw-ro", 0x0013, Recording::Overwrite, false, true, kDvd},
    {MediumKind::DvdRam, "dvd-ram", 0x0012, Recording::Overwrite, false, true, 2236704},
    {MediumKind::DvdPlusRw, "dvd+rw", 0x001A, Recording::Overwrite, false, true, kDvd},
    {MediumKind::DvdPlusR, "dvd+r", 0x001B, Recording::Sequential, false, false, kDvd},
    {MediumKind::DvdPlusRDl, "dvd+r-dl", 0x002B, Recording::Sequential, false, false, 4173824},
};

}  // namespace

const MediumInfo& InfoOf(MediumKind kind) {
    for (const auto& m : kMedia)
        if (m.kind == kind) return m;
    return kMedia[0];
}

bool MediumKindFromName(std::string_view name, MediumKind* out) {
    std::string n(name);
    for (const auto& m : kMedia) {
        if (strcasecmp(m.name, n.c_str()) == 0) {
            *out = m.kind;
            return true;
        }
    }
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

void LbaToMsf(int64_t lba, uint8_t msf[3]) {
    int64_t f = lba + 150;
    if (f < 0) f += 450000;  // lead-in addresses count back from 100:00:00
    msf[0] = static_cast<uint8_t>(f / (60 * 75));
    msf[1] = static_cast<uint8_t>((f / 75) % 60);
    msf[2] = static_cast<uint8_t>(f % 75);
}

}  // namespace kv::dev
