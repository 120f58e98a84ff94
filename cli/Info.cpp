// drives and info: what the drive list holds, and what a drive and its disc
// are and can do.
#include <cstdio>
#include <string>

#include "Media.h"
#include "Progress.h"
#include "Session.h"

namespace kvcli {

namespace {

const char* YesNo(int v) {
    return v ? "yes" : "no";
}

// The capability flags by their QueryDrive codes.
struct Capability {
    int code;
    const char* name;
};
constexpr Capability kReads[] = {
    {kQueryReadsCdR, "CD-R"},       {kQueryReadsCdRw, "CD-RW"},
    {kQueryReadsDvdR, "DVD-R"},     {kQueryReadsDvdRw, "DVD-RW"},
    {kQueryReadsDvdRam, "DVD-RAM"}, {kQueryReadsDvdPlusRw, "DVD+RW"},
    {kQueryReadsDvdPlusR, "DVD+R"}, {kQueryReadsDvdPlusRDl, "DVD+R DL"},
};
constexpr Capability kWrites[] = {
    {kQueryWritesCdR, "CD-R"},       {kQueryWritesCdRw, "CD-RW"},
    {kQueryWritesDvdR, "DVD-R"},     {kQueryWritesDvdRw, "DVD-RW"},
    {kQueryWritesDvdRam, "DVD-RAM"}, {kQueryWritesDvdPlusRw, "DVD+RW"},
    {kQueryWritesDvdPlusR, "DVD+R"}, {kQueryWritesDvdPlusRDl, "DVD+R DL"},
};

template <size_t N>
std::string Flags(CBurnEngine& e, const Capability (&list)[N]) {
    std::string s;
    for (const Capability& c : list)
        if (e.QueryDrive(c.code)) s += (s.empty() ? "" : " ") + std::string(c.name);
    return s.empty() ? "none" : s;
}

std::string SpeedText(int kbps, int oneX) {
    if (kbps <= 0) return "-";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d kB/s (%.1fx)", kbps, double(kbps) / oneX);
    return buf;
}

std::string Blocks(int blocks) {
    return std::to_string(blocks) + " blocks (" + Megabytes(blocks) + ")";
}

}  // namespace

const char* MediaName(int mediaType) {
    switch (mediaType) {
        case kMediaNone:
            return "no disc, or a disc of an unknown kind";
        case kMediaCdRom:
            return "CD-ROM";
        case kMediaCdR:
            return "CD-R";
        case kMediaCdRw:
            return "CD-RW";
        case kMediaDvdRom:
            return "DVD-ROM";
        case kMediaDvdR:
        case kMediaDvdR7:
        case kMediaDvdR14:
            return "DVD-R";
        case kMediaDvdRam:
            return "DVD-RAM";
        case kMediaDvdRwRestricted:
            return "DVD-RW (restricted overwrite)";
        case kMediaDvdRwSequential:
            return "DVD-RW (sequential)";
        case kMediaDvdPlusRw:
        case kMediaDvdPlusRw13:
            return "DVD+RW";
        case kMediaDvdPlusR:
            return "DVD+R";
        case kMediaDvdPlusRDl:
            return "DVD+R DL";
        case kMediaDdcdRom:
            return "DDCD-ROM";
        case kMediaDdcdR:
            return "DDCD-R";
        case kMediaDdcdRw:
            return "DDCD-RW";
        default:
            return "unknown";
    }
}

int OneXSpeed(int mediaType) {
    return mediaType >= kMediaDvdRom && mediaType <= kMediaDvdR14 ? 1385 : 176;
}

int ListDrives(const GlobalOptions& g) {
    Session s(g);
    if (!s.Scan()) return kExitFailed;
    CBurnEngine& e = s.engine();
    const int count = e.GetDriveCount();
    if (count == 0) {
        Error("no CD/DVD recorder found");
        return kExitFailed;
    }
    for (int i = 0; i < count; ++i) {
        const char letter = e.GetDriveLetter(i);
        std::printf("%d  %c:  %s\n", i, letter ? letter : kUnknownLetter, e.GetDriveName(i));
    }
    return kExitOk;
}

int ShowInfo(const GlobalOptions& g) {
    Session s(g);
    if (!s.SelectDrive()) return kExitFailed;
    CBurnEngine& e = s.engine();
    const DriveIdentity id = e.GetDriveIdentity();
    std::printf("drive:          %s %s %s\n", s.DriveName().c_str(), id.vendor, id.product);
    const bool ready = e.IsDriveReady();
    const int media = ready ? e.GetMediaType() : 0;
    if (!ready) {
        std::printf("disc:           none (%s)\n", s.SenseText().c_str());
    } else {
        std::printf("disc:           %s\n", MediaName(media));
        std::printf("writable:       %s\n", YesNo(e.IsDiscWritable()));
        std::printf("rewritable:     %s\n", YesNo(e.IsDiscRewritable()));
        std::printf("sessions:       %d\n", e.GetSessionCount());
        std::printf("free:           %s\n", Blocks(e.GetFreeBlocks()).c_str());
        std::printf("capacity:       %s\n", Blocks(e.GetDiscCapacity()).c_str());
    }
    std::printf("can write:      %s\n", YesNo(e.CanWriteDiscs()));
    std::printf("reads:          %s\n", Flags(e, kReads).c_str());
    std::printf("writes:         %s\n", Flags(e, kWrites).c_str());
    std::printf("test write:     %s\n", YesNo(e.QueryDrive(kQueryTestWrite)));
    std::printf("underrun prot.: %s\n", YesNo(e.QueryDrive(kQueryUnderrunProtection)));
    const int oneX = OneXSpeed(media);
    std::printf("read speed:     max %s, current %s\n",
                SpeedText(e.GetMaxReadSpeed(), oneX).c_str(),
                SpeedText(e.GetCurrentReadSpeed(), oneX).c_str());
    std::printf("write speed:    max %s, max for this disc %s, current %s\n",
                SpeedText(e.GetMaxWriteSpeed(), oneX).c_str(),
                SpeedText(e.GetCurrentMaxWriteSpeed(), oneX).c_str(),
                SpeedText(e.GetCurrentWriteSpeed(), oneX).c_str());
    return kExitOk;
}

}  // namespace kvcli
