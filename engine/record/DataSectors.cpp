#include "engine/record/DataSectors.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/Text.h"

bool SourceFolder::Open(kv::os::File& file, const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash || !slash[1]) return file.Open(path, kv::os::OpenMode::ReadExisting);
    const size_t folderLength = static_cast<size_t>(slash - path) + 1;
    if (path_.compare(0, std::string::npos, path, folderLength) != 0) {
        path_.assign(path, folderLength);
        if (!folder_.OpenFolder(path_.c_str())) {
            // Opened by its whole path, the file gets the error a reader expects.
            path_.clear();
            return file.Open(path, kv::os::OpenMode::ReadExisting);
        }
    }
    return file.OpenIn(folder_, slash + 1, path);
}

bool FileSectors::Open(const std::u16string& path, bool wide, std::u16string_view name,
                       uint32_t* error, SourceFolder* folder) {
    source_ = std::make_shared<ChunkSource>();
    kv::os::File& f = source_->file;
    bool ok;
    if (wide) {
        ok = folder ? folder->Open(f, kv::os::WideToUtf8(path).c_str())
                    : f.Open(path.c_str(), kv::os::OpenMode::ReadExisting);
    } else {
        char ansi[4096];
        kv::os::WideToAnsi(path.c_str(), -1, ansi, sizeof ansi);
        ok = folder ? folder->Open(f, ansi) : f.Open(ansi, kv::os::OpenMode::ReadExisting);
    }
    if (!ok) return *error = f.Error(), false;
    if (byReference_) {
        // The writer finds a file that ends early only when it copies it; one
        // that is already too short fails here, as a read would.
        const int64_t now = f.Size();
        if (now < 0) return *error = f.Error(), false;
        if (static_cast<uint64_t>(now) < size_) return *error = kv::os::kErrHandleEof, false;
        source_->name = name;
    }
    return true;
}

bool FileSectors::ReadSectors(uint8_t* dest, uint32_t n, uint32_t* error) {
    const uint64_t offset = size_ - remaining_;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n, remaining_));
    uint64_t got;
    if (node_ && node_->readCallback) {
        uint32_t count = want;
        node_->readCallback(node_, offset, dest, &count, node_->callbackUser);
        got = count;
    } else {
        const int64_t r = source_->file.ReadAt(offset, dest, want);
        if (r < 0) return *error = source_->file.Error(), false;
        got = static_cast<uint64_t>(r);
    }
    // A file that delivers less than the size it was added with would leave
    // stale bytes in the image: the recording fails, naming the file.
    if (got != want) return *error = kv::os::kErrHandleEof, false;
    std::memset(dest + want, 0, n - want);
    remaining_ -= want;
    return true;
}

bool FileSectors::ReferenceChunk(RingChunk* chunk) {
    if (!byReference_ || remaining_ < kChunkBytes) return false;
    const uint64_t offset = size_ - remaining_;
    chunk->data.reset();
    chunk->bytes = kChunkBytes;
    chunk->source = InHole(offset, kChunkBytes) ? nullptr : source_;
    chunk->sourceOffset = offset;
    remaining_ -= kChunkBytes;
    return true;
}

bool FileSectors::InHole(uint64_t offset, uint64_t n) {
    if (offset < knownFrom_ || offset >= knownTo_) {
        kv::os::File& f = source_->file;
        const int64_t data = f.NextData(offset);
        knownFrom_ = offset;
        if (data > static_cast<int64_t>(offset)) {
            knownTo_ = static_cast<uint64_t>(data);
            knownHole_ = true;
        } else {
            // Data here; or the file ended early or cannot tell, which the
            // writer's copy finds out.
            const int64_t hole = data < 0 ? -1 : f.NextHole(offset);
            knownTo_ =
                hole > static_cast<int64_t>(offset) ? static_cast<uint64_t>(hole) : UINT64_MAX;
            knownHole_ = false;
        }
    }
    return knownHole_ && offset + n <= knownTo_;
}

bool ImageFileSectors::ReadSectors(uint8_t* dest, uint32_t n, uint32_t* error) {
    // Past the end of the file the image is padded with zeros.
    const uint64_t inFile = at_ < bytes_ ? std::min<uint64_t>(n, bytes_ - at_) : 0;
    const int64_t r = inFile ? file_.ReadAt(at_, dest, inFile) : 0;
    if (r < 0 || static_cast<uint64_t>(r) != inFile) {
        *error = r < 0 ? file_.Error() : kv::os::kErrHandleEof;
        return false;
    }
    std::memset(dest + inFile, 0, n - inFile);
    at_ += n;
    return true;
}
