// The kinds of disc a virtual recorder can hold: their MMC profiles, names,
// capacities and how each is written, closed and formatted.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::dev {

enum class MediumKind : uint8_t {
    None,  // empty tray
    CdRom,
    CdR,
    CdRw,
    DvdRom,
    DvdR,
    DvdRwSequential,
    DvdRwRestricted,  // restricted overwrite
    DvdRam,
    DvdPlusRw,
    DvdPlusR,
    DvdPlusRDl,
    DvdRDl,  // DVD-R dual layer, sequential recording
    DvdPlusRwDl,
    BdRom,
    BdR,    // single layer, sequential recording
    BdRDl,  // dual layer
    BdRTl,  // triple layer (BDXL)
    BdRe,
    BdReDl,
    // Recognised by drives and refused by the engine: a BD-R formatted for
    // random recording, a DVD-R DL set to layer jump recording.
    BdRRandom,
    DvdRDlLayerJump,
};

enum class Family : uint8_t { Cd, Dvd, Bd };

// How CLOSE TRACK/SESSION closes a session of a sequential disc.
enum class SessionClosing : uint8_t {
    // CD, DVD-R: the write parameters page's multi-session field decides
    // whether another session may follow or the disc is finalised.
    ByWriteParameters,
    // DVD+R, BD-R: closing the session leaves the disc appendable; functions
    // 3/5/6 (DVD+R) or 6 (BD-R) finalise it.
    Appendable,
};

// How the medium is written.
enum class Recording : uint8_t {
    ReadOnly,    // pressed disc
    Sequential,  // sessions and tracks, written at the next writable address
    Overwrite,   // random writes inside the (formatted) capacity
};

struct MediumInfo {
    MediumKind kind;
    const char* name;  // configuration name: "cd-r", "dvd+rw", ...
    uint16_t profile;  // GET CONFIGURATION current profile
    Recording recording;
    bool cd;            // CD family (ATIP, TOC in MSF, lead-in/out gaps)
    bool erasable;      // rewritable
    uint32_t capacity;  // user blocks of 2048 bytes (formatted with the default spare areas)
    Family family = Family::Cd;
    SessionClosing closing = SessionClosing::ByWriteParameters;
    // Overwritable media formatted by the host before first use: the format
    // type of that format (26h DVD+RW, 30h BD-RE with spare areas); 0 for media
    // sold formatted or formatted otherwise.
    uint8_t hostFormat = 0;
    // BD-RE: the user blocks formatted without spare areas (format type 31h).
    uint32_t rawCapacity = 0;
    // BLANK erases the medium (CD-RW, DVD-RW); formatted media are reformatted.
    bool blankable = false;
};

const MediumInfo& InfoOf(MediumKind kind);
// Looks a kind up by its configuration name (case ignored); false if unknown.
bool MediumKindFromName(std::string_view name, MediumKind* out);
// Every kind, None first.
const MediumInfo* AllMedia(int* count);

// CD: the ATIP "last possible start of lead-out" of an 80 minute disc (79:59:74)
// as an LBA, and the blocks a track written track-at-once ends with (run-out).
constexpr uint32_t kCdLeadOutStart = 359849;
constexpr uint32_t kCdRunOutBlocks = 2;
constexpr uint32_t kCdPregapBlocks = 150;
// CD multisession: the first session's lead-out is 6750 blocks, later ones 2250;
// every further session begins with a 4500 block lead-in and a 150 block pregap.
constexpr uint32_t kCdFirstLeadOut = 6750;
constexpr uint32_t kCdLaterLeadOut = 2250;
constexpr uint32_t kCdLeadIn = 4500;
// DVD-R/-RW: a closed border costs a border-out and border-in: 32 MiB after the
// first session, 6 MiB after later ones. DVD+R: a session closure 30 MiB.
constexpr uint32_t kDvdMinusFirstBorder = 16384;
constexpr uint32_t kDvdMinusLaterBorder = 3072;
constexpr uint32_t kDvdPlusClosure = 15360;
constexpr uint32_t kDvdEccBlocks = 16;
// BD: data is recorded in clusters of 32 blocks; a BD-R session starts on one.
constexpr uint32_t kBdClusterBlocks = 32;

// LBA <-> MSF (minutes, seconds, frames), LBA 0 = 00:02:00.
void LbaToMsf(int64_t lba, uint8_t msf[3]);

}  // namespace kv::dev
