// Reading the records of a previous session's directory tree: dates, names
// that can be entries, and the Rock Ridge entries of a record's System Use
// field. Shared by the walk of one old tree and the search for its
// descriptors; nothing here reads the disc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/image/IsoRecords.h"
#include "platform/kernel/File.h"

namespace old_session {

// Directory record fields.
constexpr uint32_t kRecordHeaderBytes = iso_record::kIdentifier;  // fields before the identifier
constexpr uint32_t kMinRecordBytes = kIsoDotRecordBytes;  // header and a one-byte identifier

// Bytes of a Rock Ridge name collected at most; a longer one is refused as an
// entry name anyway (too long).
constexpr size_t kMaxRockRidgeName = 1024;

// A name for messages: control characters shown as '?', in the code page.
std::string Printable(std::u16string_view name);

// A recorded date (bytes 18-24 of a directory record) as a file time. The date
// is local time of the zone whose offset from UTC (15-minute units, east
// positive) byte 24 holds; an offset outside -48..52 counts as 0. Fields out of
// their ranges are held to them.
uint64_t RecordedFileTime(const uint8_t* d);

// A name that cannot be an entry of the compilation: empty, "." or "..", or
// holding a path separator or a control character.
bool UsableName(std::u16string_view name);

// Where a directory record's System Use field starts: after the identifier and
// the pad byte that keeps it at an even offset.
uint32_t SystemUseStart(const uint8_t* rec);

// A tree that uses the System Use Sharing Protocol (Rock Ridge) starts the
// System Use field of its root's "." record with an SP entry: bytes BE EF,
// then how many bytes every other record's field skips. That count, or -1
// when `dot` has no SP entry.
int SharingProtocolSkip(const uint8_t* dot);

// What the Rock Ridge entries of one directory record say.
struct RockRidge {
    std::string name;        // NM: the name's bytes (UTF-8 on Linux)
    bool hasName = false;    // an NM entry named the record
    bool relocated = false;  // RE: a directory moved here, listed where CL points
    bool childLink = false;  // CL: this file record stands for the directory at `child`
    uint32_t child = 0;
    bool hasStatus = false;  // PX, and the times of TF when it has them
    kv::os::PosixStatus status;
    uint32_t links = 0;  // PX: the hard-link count (0: not told)
    // ZF and PN, copied as they are: without them a new record would show the
    // file's compressed bytes, or a device without its numbers.
    std::string carried;
    bool compressed = false;  // a ZF entry: the data is stored zisofs-compressed
    bool isLink = false;      // SL: a symbolic link holding `link`
    std::string link;
    bool linkSlash = false;  // the next component of `link` follows a '/'

    // The component records of one SL entry (`e`, `n` bytes) added to `link`.
    void AddLinkComponents(const uint8_t* e, uint32_t n);
};

}  // namespace old_session
