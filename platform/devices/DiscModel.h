// The disc in a virtual recorder: sessions and tracks of sequential media, the
// formatted state of overwritable media, and the tray. The state lives in a small
// text file beside the backing file of the user data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/Media.h"

namespace kv::dev {

// Sense key, additional sense code and qualifier of a failed operation; key 0
// means success.
struct SenseCode {
    uint8_t key = 0, asc = 0, ascq = 0;
    bool ok() const { return key == 0; }
    bool operator==(const SenseCode&) const = default;
};
constexpr SenseCode kSenseOk{};
constexpr SenseCode kInvalidOpcode{0x05, 0x20, 0x00};
constexpr SenseCode kInvalidCdbField{0x05, 0x24, 0x00};
constexpr SenseCode kInvalidParameterField{0x05, 0x26, 0x00};
constexpr SenseCode kLbaOutOfRange{0x05, 0x21, 0x00};
constexpr SenseCode kInvalidWriteAddress{0x05, 0x21, 0x02};
constexpr SenseCode kIncompatibleMedium{0x05, 0x30, 0x05};  // cannot write: incompatible format
constexpr SenseCode kNoMedium{0x02, 0x3A, 0x00};
constexpr SenseCode kRemovalPrevented{0x05, 0x53, 0x02};
constexpr SenseCode kSavingNotSupported{0x05, 0x39, 0x00};

// One track. On sequential media the last track of a disc that is not finalised
// is the invisible track: open, not reserved, written from its start on.
struct Track {
    uint32_t session = 1;
    uint32_t start = 0;
    uint32_t reserved = 0;  // size of a reserved track; 0 when not reserved
    uint32_t written = 0;   // blocks written from start on
    bool closed = false;
};

struct DiscState {
    MediumKind kind = MediumKind::None;
    bool trayOpen = false;
    bool formatted = false;  // overwritable media
    bool finalised = false;  // sequential media: no further session
    uint32_t closedSessions = 0;
    uint32_t extent = 0;  // overwritable media: highest block written + 1
    // BD-RE: the user blocks of its format (with or without spare areas); 0
    // for the kind's default.
    uint32_t formattedBlocks = 0;
    uint64_t serial = 0;  // tells discs apart: a new one for every disc put in
    std::vector<Track> tracks;

    const MediumInfo& info() const { return InfoOf(kind); }
    bool present() const { return kind != MediumKind::None && !trayOpen; }
    bool sequential() const { return info().recording == Recording::Sequential; }
    bool overwrite() const { return info().recording == Recording::Overwrite; }
    // End of the user area: blocks below it can be written.
    uint32_t end() const { return formattedBlocks ? formattedBlocks : info().capacity; }

    // The invisible track, or null on a finalised or non-sequential disc.
    Track* invisible();
    const Track* invisible() const;
    // Sessions counted as READ DISC INFORMATION counts them (the empty or open
    // last session included).
    uint32_t sessionCount() const;
    uint32_t lastSession() const { return sessionCount(); }
    // Whether the session being written holds anything (data or a reservation).
    bool sessionStarted() const;
    // Blocks of a track as READ TRACK INFORMATION reports them.
    uint32_t trackSize(const Track& t) const;
    uint32_t freeBlocks(const Track& t) const;
    uint32_t nextWritable(const Track& t) const { return t.start + t.written; }
    bool blank() const;
};

// A fresh disc of a kind holding `recorded` blocks from block 0 on: a pressed
// disc of that size; on recordable media one closed session (another may
// follow), or the written part of a formatted overwritable disc. With 0 blocks
// recordable media are blank (DVD-RAM and restricted-overwrite DVD-RW come
// formatted).
DiscState NewDisc(MediumKind kind, uint32_t recorded = 0);

// The transitions of a disc; each returns the sense a drive reports when the
// operation is not allowed (and then changes nothing).
SenseCode CheckWrite(const DiscState& d, uint32_t lba, uint32_t count);
void ApplyWrite(DiscState& d, uint32_t lba, uint32_t count);
// Whether every block of the range holds recorded data (or, on formatted
// overwritable media, lies in the formatted area).
SenseCode CheckRead(const DiscState& d, uint32_t lba, uint32_t count);
SenseCode ReserveTrack(DiscState& d, uint32_t blocks);
// CLOSE TRACK/SESSION: function 1 track, 2 session, 3/5/6 finalise (DVD+R, BD-R),
// 0-3 stop or close background formatting (DVD+RW). nextSession: the
// multi-session field of the write parameters allows another session.
SenseCode CloseTrackSession(DiscState& d, int function, uint32_t number, bool nextSession);
// BLANK: whole disc or minimal; both leave a blank disc.
SenseCode Blank(DiscState& d);
// FORMAT UNIT with one format descriptor; typeByte is its byte 4 (format type
// in bits 7-2, subtype in bits 1-0).
SenseCode Format(DiscState& d, uint8_t typeByte, uint32_t blocks, uint32_t parameter,
                 bool* eraseData);

// The state file: text, one fact per line. Load returns false when it cannot
// be read or parsed, or when the disc it describes cannot be (tracks that
// overlap or lie past the capacity, a track inside a closed one, counts that
// do not fit: *impossible is then true); *why then says so as
// "FILE:LINE: reason" (or "FILE: reason").
std::string StatePathFor(const std::string& backingPath);
bool SaveDiscState(const std::string& path, const DiscState& d);
bool LoadDiscState(const std::string& path, DiscState* d, std::string* why = nullptr,
                   bool* impossible = nullptr);

}  // namespace kv::dev
