// The kinds of disc the engine tells apart, one row each: the drive profile
// that names it, its text, its family and 1x speed, and how it is written,
// formatted, erased and closed. Code that differs between media consults the
// row instead of listing kinds, so that a new kind is a new row.
#pragma once

#include <cstdint>

#include "engine/facade/EngineTypes.h"

enum class MediaFamily : uint8_t { None, Cd, Dvd, Bd };

// How a blank or unformatted disc of the kind is made ready for data.
enum class MediaFormat : uint8_t {
    None,
    // DVD+RW: format type 26h with the blocks of a 4.7 GB disc.
    DvdPlusRw,
    // DVD+RW dual layer: format type 26h with the blocks the drive lists.
    DvdPlusRwReported,
    // BD-RE: format type 30h (with spare areas) as the drive lists its default.
    BdRe,
};

// How EraseDisc empties the disc.
enum class MediaErase : uint8_t {
    Blank,      // BLANK, minimal when quick
    DvdRam,     // zeros over the start, or a full format
    DvdPlusRw,  // a format restarted, then zeros over the start (or everything)
    BdRe,       // a quick re-format, then zeros over the start (or everything)
};

struct MediaKindRow {
    int code;          // MediaType
    uint16_t profile;  // GET CONFIGURATION current profile; 0 for none
    const char* name;  // what front ends show
    MediaFamily family;
    // The kind whose recording rules the disc follows: the write parameters
    // page, the set-up, the closing, the free blocks. The designed kinds
    // follow their own.
    int rulesOf;
    MediaFormat format;
    MediaErase erase;
    int oneXKBps;    // 1x in kB/s
    bool testWrite;  // drives simulate a recording on it
    // Why the engine does not write the kind (nothing is sent); null when it does.
    const char16_t* refusal;
};

// The row of a MediaType; the row of kMediaNone for a code not known.
const MediaKindRow& MediaRow(int mediaType);
// The designed kind a disc is recorded as (MediaRow(m).rulesOf).
inline int RulesOf(int mediaType) {
    return MediaRow(mediaType).rulesOf;
}
// GET CONFIGURATION current profile -> MediaType; 0 for profiles not listed.
int MediaTypeFromProfile(uint16_t profile);
// Every row, kMediaNone first.
const MediaKindRow* AllMediaRows(int* count);
