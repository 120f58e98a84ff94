// The user data of a virtual disc: block n at byte offset n * 2048 of a sparse
// file, so that any disc-image tool reads it. Blocks of zeros stay holes.
#pragma once

#include <cstdint>
#include <string>

namespace kv::dev {

constexpr uint32_t kBlockSize = 2048;

class BackingFile {
public:
    BackingFile() = default;
    ~BackingFile();
    BackingFile(const BackingFile&) = delete;
    BackingFile& operator=(const BackingFile&) = delete;

    // Opens (creating when missing) the file, read-only when it cannot be
    // written; false with errno left set.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Reads count blocks; blocks beyond the end of the file read as zeros.
    bool Read(uint32_t lba, uint32_t count, void* buf);
    // Writes count blocks. Runs of zero blocks become holes: beyond the end of
    // the file the file is only extended, inside it the range is punched out.
    bool Write(uint32_t lba, uint32_t count, const void* buf);
    // Drops every block (the file becomes empty).
    bool Clear();
    // Copies a whole image file in as blocks from 0 on; returns the blocks copied
    // or -1.
    int64_t Import(const std::string& imagePath);
    int64_t SizeBytes() const;

private:
    bool ZeroRun(uint64_t offset, size_t n);
    int fd_ = -1;
};

}  // namespace kv::dev
