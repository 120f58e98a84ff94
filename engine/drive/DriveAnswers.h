// Decoding of drive answers and building of the pages the engine sends: pure
// functions over byte arrays, shared by the command functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/drive/MediaKinds.h"
#include "engine/facade/EngineTypes.h"

// Whether `m` is one of `kinds`.
inline bool MediaIsAnyOf(int m, std::initializer_list<int> kinds) {
    for (int k : kinds) {
        if (m == k) return true;
    }
    return false;
}

// READ TOC format 4 (ATIP): byte 6 bit 7 says the ATIP is valid for a recordable
// disc, bit 6 tells CD-RW from CD-R. Anything else counts as a pressed CD.
int MediaTypeFromAtip(const uint8_t* atip);

// READ DVD STRUCTURE format 0 (physical format information): a 4-byte header,
// then the descriptor, whose first byte (answer byte 4) holds the book type in
// its high half. It names the disc kind for drives that predate GET
// CONFIGURATION; 0 for a book type not known here.
int MediaTypeFromBookType(const uint8_t* physical);

// READ FORMAT CAPACITIES answer of 28 bytes: rewrites the three block counts (of
// the current/maximum descriptor and the first two formattable descriptors) in
// host order, then returns the blocks of the first descriptor of format type 0
// with 2048-byte blocks, else those of the current/maximum descriptor.
uint32_t ChooseFormattedCapacity(uint8_t* answer);

// Where mode page `pageCode` starts in a MODE SENSE (10) answer: right after the
// 8-byte header, or after an 8-byte block descriptor; -1 when it is at neither.
int ModePageOffset(const uint8_t* answer, uint8_t pageCode);

// The display string of a drive list entry:
// "<adapter>:<target>:<lun>,<letter>: <vendor> <product> <revision> ".
// INQUIRY bytes 8 to 47 are rewritten in place first: every byte below 20h or
// above 7Fh becomes a blank, so that the text is plain printable ASCII.
void BuildDisplayString(char* out, size_t outSize, int hostAdapter, int target, int lun,
                        char letter, uint8_t* inquiry);

// The write parameters page (mode page 05h) the engine sends for a disc kind,
// built into a 72-byte buffer. pageLength is the drive's own page length and is
// kept in byte 1; bytes the buffer cannot hold are not touched here.
constexpr size_t kWriteParametersBytes = 72;
struct WriteParametersArgs {
    int testWrite;
    int underrun;
    int nextSession;
    int mediaType;
    bool underrunSupported;  // capabilities page byte 4 bit 7
};
void BuildWriteParametersPage(uint8_t* page, uint8_t pageLength, const WriteParametersArgs& a);
