// drives and info: what the drive list holds, and what a drive and its disc
// are and can do.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Media.h"
#include "Progress.h"
#include "Session.h"
#include "engine/facade/DriveDevices.h"

namespace kvcli {

namespace {

// Takes an int so that it serves both the engine's int answers and the JSON booleans of ShowInfo,
// which convert to 0 or 1.
const char* YesNo(int v) {
    return v ? "yes" : "no";
}

// The capability flags by their QueryDrive codes.
struct Capability {
    // Passed to QueryDrive as it is; a nonzero answer means the drive has the capability.
    int code;
    const char* name;
};
// The order here is the order in which info lists the kinds, in the text and in the JSON array.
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

// N is deduced from the table, so a row can be added to kReads or kWrites without a count to keep
// in step. Each row costs one QueryDrive call.
template <size_t N>
std::vector<std::string> Flags(CBurnEngine& e, const Capability (&list)[N]) {
    std::vector<std::string> names;
    for (const Capability& c : list)
        if (e.QueryDrive(c.code)) names.push_back(c.name);
    return names;
}

// An empty list gives "none", so the line never ends in a blank. Names are parted by single spaces
// and "DVD+R DL" holds one itself, so this text is for people; the JSON output passes the Flags
// array on unjoined.
std::string Joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
    return s.empty() ? "none" : s;
}

// The drive list's display string without the blanks of its fixed fields.
std::string Trimmed(const char* text) {
    // A null name becomes an empty string, since building a std::string from null is undefined.
    // Only trailing blanks go; those between the fields stay.
    std::string s = text ? text : "";
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// One JSON object on standard output, for scripts.
void PrintJson(const nlohmann::json& object) {
    // The replace handler matters: drive names and identity strings need not be valid UTF-8, and
    // by default dump throws on a bad byte. Here it becomes the replacement character and the
    // object is still printed.
    std::printf("%s\n",
                object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// Zero or a negative speed counts as unknown and gives "-". Otherwise the multiple follows the
// disc kind: 11080 with a oneX of 1385 gives "11080 kB/s (8.0x)". The cast keeps the fraction that
// an integer division would drop; oneX must not be 0.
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
    return CBurnEngine::DescribeMedia(mediaType).name;
}

int OneXSpeed(int mediaType) {
    return CBurnEngine::DescribeMedia(mediaType).oneXKBps;
}

int ListDrives(const GlobalOptions& g, bool json) {
    Session s(g);
    if (!s.Scan()) return kExitFailed;
    CBurnEngine& e = s.engine();
    const int count = e.GetDriveCount();
    // An empty list is a failure with --json too: nothing goes to standard output, so a script has
    // to check the exit code before parsing.
    if (count == 0) {
        ReportNoDrive(g.aspiOnly);
        return kExitFailed;
    }
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        // A drive without a letter (0) gets the placeholder, so the %c below and the one-character
        // JSON string never carry a NUL.
        const char letter = e.GetDriveLetter(i) ? e.GetDriveLetter(i) : kUnknownLetter;
        DriveDevice d;
        const bool known = GetDriveDevice(letter, &d);
        // Without --drive, every command takes the first drive.
        const bool isDefault = i == 0;
        if (json) {
            // Both branches of the device choice have to be JSON values for the conditional to
            // compile; the empty one prints as null, where the text list shows "-".
            list.push_back({{"index", i},
                            {"letter", std::string(1, letter)},
                            {"name", Trimmed(e.GetDriveName(i))},
                            {"device", known ? nlohmann::json(d.path) : nlohmann::json()},
                            {"virtual", d.isVirtual},
                            {"default", isDefault}});
            continue;
        }
        std::printf("%d  %c:  %s  %s%s%s\n", i, letter, Trimmed(e.GetDriveName(i)).c_str(),
                    known ? d.path.c_str() : "-", d.isVirtual ? " (virtual)" : "",
                    isDefault ? "  default" : "");
    }
    // The 0 is the index of the default drive and has to agree with isDefault in the loop.
    if (json) PrintJson({{"drives", list}, {"default", 0}});
    return kExitOk;
}

int ShowInfo(const GlobalOptions& g, bool json) {
    Session s(g);
    if (!s.SelectDrive()) return kExitFailed;
    CBurnEngine& e = s.engine();
    // Questions only: the status queries send reading commands and leave the
    // drive's write parameters as they are.
    e.SetReadOnlyQueries(1);
    const DriveIdentity id = e.GetDriveIdentity();
    DriveDevice device;
    const bool known = GetDriveDevice(id.letter, &device);
    const bool ready = e.IsDriveReady();
    // Without a ready disc the media type is 0, "no disc", whose 1x is the CD one (176). The
    // speeds are then shown as CD multiples: 8448 kB/s reads 48.0x.
    const int media = ready ? e.GetMediaType() : 0;
    const int oneX = OneXSpeed(media);

    // A disc that takes more data is still not writable in a drive that
    // writes no disc.
    const bool readOnlyDrive = e.IsReadOnlyDrive() != 0;
    // Stays null unless the drive is ready, so the JSON shows either disc or discMissing as null
    // and fills the other.
    nlohmann::json disc;
    if (ready) {
        const int profile = CBurnEngine::DescribeMedia(media).profile;
        disc = {{"kind", MediaName(media)},
                {"mediaType", media},
                {"profile", profile ? nlohmann::json(profile) : nlohmann::json()},
                {"writable", !readOnlyDrive && e.IsDiscWritable() != 0},
                {"rewritable", e.IsDiscRewritable() != 0},
                {"sessions", e.GetSessionCount()},
                {"freeBlocks", e.GetFreeBlocks()},
                {"capacityBlocks", e.GetDiscCapacity()}};
    }
    // Copied before the speed and capability queries below, so whatever they do cannot change the
    // reason shown.
    const std::string notReady = ready ? std::string() : s.SenseText();
    // Each speed is asked once, and both output forms read it from here. The object is const, and
    // looking up an absent key in a const object is undefined, so the keys used below must match
    // these exactly.
    const nlohmann::json speeds = {
        {"readMax", e.GetMaxReadSpeed()},
        {"readCurrent", e.GetCurrentReadSpeed()},
        {"writeMax", e.GetMaxWriteSpeed()},
        {"writeMaxForDisc", e.GetCurrentMaxWriteSpeed()},
        {"writeCurrent", e.GetCurrentWriteSpeed()},
    };
    if (json) {
        PrintJson({{"drive",
                    {{"index", id.index},
                     {"letter", std::string(1, id.letter)},
                     {"vendor", id.vendor},
                     {"product", id.product},
                     {"device", known ? nlohmann::json(device.path) : nlohmann::json()},
                     {"virtual", device.isVirtual}}},
                   {"disc", disc},
                   {"discMissing", ready ? nlohmann::json() : nlohmann::json(notReady)},
                   {"canWrite", e.CanWriteDiscs() != 0},
                   {"reads", Flags(e, kReads)},
                   {"writes", Flags(e, kWrites)},
                   {"testWrite", e.QueryDrive(kQueryTestWrite) != 0},
                   {"underrunProtection", e.QueryDrive(kQueryUnderrunProtection) != 0},
                   {"speedsKBps", speeds},
                   {"blockBytes", kSectorSize}});
        return kExitOk;
    }
    std::printf("drive:          %s %s %s\n", s.DriveName().c_str(), id.vendor, id.product);
    if (known)
        std::printf("device:         %s%s\n", device.path.c_str(),
                    device.isVirtual ? " (virtual)" : "");
    if (!ready) {
        std::printf("disc:           none (%s)\n", notReady.c_str());
    } else {
        std::printf("disc:           %s\n", MediaName(media));
        const int profile = CBurnEngine::DescribeMedia(media).profile;
        // Four hex digits: a profile of 26 prints as 001Ah. Zero means there is none; the line is
        // left out here and the JSON has null.
        if (profile) std::printf("profile:        %04Xh\n", profile);
        // The text names a read-only drive as the cause; the JSON has just false for writable,
        // with canWrite beside it.
        std::printf("writable:       %s\n",
                    readOnlyDrive ? "no (the drive cannot write discs)" : YesNo(disc["writable"]));
        // These values convert from JSON to int on use. A misspelt key would add a null to disc,
        // and its conversion would throw.
        std::printf("rewritable:     %s\n", YesNo(disc["rewritable"]));
        std::printf("sessions:       %d\n", disc["sessions"].get<int>());
        std::printf("free:           %s\n", Blocks(disc["freeBlocks"]).c_str());
        std::printf("capacity:       %s\n", Blocks(disc["capacityBlocks"]).c_str());
    }
    std::printf("can write:      %s\n", YesNo(e.CanWriteDiscs()));
    std::printf("reads:          %s\n", Joined(Flags(e, kReads)).c_str());
    std::printf("writes:         %s\n", Joined(Flags(e, kWrites)).c_str());
    std::printf("test write:     %s\n", YesNo(e.QueryDrive(kQueryTestWrite)));
    std::printf("underrun prot.: %s\n", YesNo(e.QueryDrive(kQueryUnderrunProtection)));
    std::printf("read speed:     max %s, current %s\n", SpeedText(speeds["readMax"], oneX).c_str(),
                SpeedText(speeds["readCurrent"], oneX).c_str());
    std::printf("write speed:    max %s, max for this disc %s, current %s\n",
                SpeedText(speeds["writeMax"], oneX).c_str(),
                SpeedText(speeds["writeMaxForDisc"], oneX).c_str(),
                SpeedText(speeds["writeCurrent"], oneX).c_str());
    // A missing disc is an answer, not a failure: the exit code is the same as with one.
    return kExitOk;
}

}  // namespace kvcli
