// The data parts of the image's byte stream: a file's bytes (or the boot
// image's), from its source path or its read callback, and an existing image
// file that is burned as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/image/SectorSource.h"

// The folder of the file opened last, kept open: the next file of the same
// folder is opened by its name within it, without a walk of its whole path.
// One per reading thread.
class SourceFolder {
public:
    // Opens `path` (8-bit) for reading into `file`. False with the error in
    // file.Error(), as kv::os::File::Open gives it.
    bool Open(kv::os::File& file, const char* path);

private:
    std::string path_;  // the folder kept, with its final slash; empty: none
    kv::os::File folder_;
};

class FileSectors : public SectorSource {
public:
    // `size` bytes of `node` (null for the boot image) as recorded when it was
    // added. With `byReference`, whole chunks go to the writer as references
    // to the open file (image files only, see ReferenceChunk).
    FileSectors(FileNode* node, uint64_t size, bool byReference)
        : node_(node), size_(size), remaining_(size), byReference_(byReference) {}

    // Opens `path` (wide, else converted to the ANSI code page) for reading;
    // without a read callback this comes first. False with the system's error
    // code in *error; also when a file to be copied by reference is already
    // shorter than its size. `name` names it should the writer's copy fail.
    // With `folder`, the file is opened through it.
    bool Open(const std::u16string& path, bool wide, std::u16string_view name, uint32_t* error,
              SourceFolder* folder = nullptr);

    uint64_t Remaining() const override { return remaining_; }
    bool ReadSectors(uint8_t* dest, uint32_t n, uint32_t* error) override;
    // A whole chunk of the file as a reference, or as a hole (a chunk without
    // a source) where the file has one.
    bool ReferenceChunk(RingChunk* chunk) override;

private:
    // Whether [offset, offset + n) of the file lies wholly in a hole.
    bool InHole(uint64_t offset, uint64_t n);

    FileNode* node_;
    uint64_t size_;
    uint64_t remaining_;
    bool byReference_;
    // The open file; the chunks that refer to it share it.
    std::shared_ptr<ChunkSource> source_;
    // What is known of the file's layout: [knownFrom_, knownTo_) is a hole
    // (knownHole_) or data.
    uint64_t knownFrom_ = 0, knownTo_ = 0;
    bool knownHole_ = false;
};

// An existing image file, `bytes` long, padded with zeros to `paddedBytes`.
class ImageFileSectors : public SectorSource {
public:
    ImageFileSectors(kv::os::File& file, uint64_t bytes, uint64_t paddedBytes)
        : file_(file), bytes_(bytes), padded_(paddedBytes) {}
    uint64_t Remaining() const override { return padded_ - at_; }
    bool ReadSectors(uint8_t* dest, uint32_t n, uint32_t* error) override;

private:
    kv::os::File& file_;
    uint64_t bytes_;
    uint64_t padded_;
    uint64_t at_ = 0;
};
