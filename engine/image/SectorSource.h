// One part of the image's byte stream, read in disc order: the leading
// structures, the boot image, the UDF file structures, a file's data, an
// existing image file. The sector producer streams every part with one loop.
#pragma once

#include <cstdint>

#include "engine/image/ImageContext.h"

class SectorSource {
public:
    virtual ~SectorSource() = default;

    // Bytes still to come. A part whose size is not whole sectors ends with
    // its last sector padded with zeros.
    virtual uint64_t Remaining() const = 0;
    // Reads the next `n` bytes into `dest`: whole sectors, at most Remaining()
    // rounded up to its sector; what lies past the part's end is zeros. False
    // when the part cannot be read (the system's error code in *error).
    virtual bool ReadSectors(uint8_t* dest, uint32_t n, uint32_t* error) = 0;
    // Offers the next whole chunk as a reference to its source file instead of
    // its bytes, for a writer that copies it inside the kernel; false: read it.
    virtual bool ReferenceChunk(RingChunk* /*chunk*/) { return false; }
    // The error a failed ReadSectors ends the recording with: a source file
    // that cannot be read, unless the part says otherwise.
    virtual int32_t ReadFailure() const { return kErrorFileOpen; }
};
