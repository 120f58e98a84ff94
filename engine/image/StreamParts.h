// The parts of the image's byte stream that the compilation's structures make,
// for the sector producer: the leading structures, the UDF file structures and
// the sector that closes the image. The producer streams them beside the data
// parts (the boot image and the files) without knowing what they hold.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/image/ImageContext.h"
#include "engine/image/SectorSource.h"

// Bytes held in memory, read as sectors (the last one padded with zeros): its
// own, or the caller's, which stay valid while it is read.
class MemorySectors : public SectorSource {
public:
    MemorySectors(std::unique_ptr<uint8_t[]> data, uint64_t bytes)
        : owned_(std::move(data)), data_(owned_.get()), bytes_(bytes) {}
    MemorySectors(const uint8_t* data, uint64_t bytes) : data_(data), bytes_(bytes) {}
    uint64_t Remaining() const override { return bytes_ - at_; }
    bool ReadSectors(uint8_t* dest, uint32_t n, uint32_t* error) override;

private:
    std::unique_ptr<uint8_t[]> owned_;
    const uint8_t* data_;
    uint64_t bytes_;
    uint64_t at_ = 0;
};

// The leading structures: what BuildSystemArea made (the source takes the
// buffer over and frees it), then the directories made as they are read
// (LeadingStructureStream). None when nothing was built.
std::unique_ptr<SectorSource> LeadingStructureSectors(ImageContext* ctx);
// The file structures that follow the boot image (the UDF bridge's file
// entries and identifiers); null when the image has none.
std::unique_ptr<SectorSource> FileStructureSectors(ImageContext* ctx);
// Writes the sector that closes the image (the UDF bridge's closing anchor)
// into `dest`, 2048 bytes: it is the last sector of the image's last chunk,
// of a chunk of its own when *ownChunk. False, writing nothing, when the image
// has no closing sector.
bool WriteClosingSector(ImageContext* ctx, uint8_t* dest, bool* ownChunk);
