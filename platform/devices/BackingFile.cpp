/*
 * Moves disc blocks between memory and a sparse file. Write cuts each request into runs of zero
 * and non-zero blocks: ZeroRun turns the former into holes, PwriteAll stores the latter, and Read
 * supplies zeros past the end of the file. Import feeds an image through Write, so its zero blocks
 * become holes too. All share the one descriptor that Open sets, which has to succeed before any
 * transfer.
 */
#include "platform/devices/BackingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kv::dev {

namespace {

// Compares against a single static block, so n must not exceed kBlockSize.
bool AllZero(const uint8_t* p, size_t n) {
    static const uint8_t zero[kBlockSize] = {};
    return std::memcmp(p, zero, n) == 0;
}

// pwrite may store less than asked, so this loops until n bytes are out. On false, a leading part
// may already be written.
bool PwriteAll(int fd, const uint8_t* p, size_t n, uint64_t off) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, static_cast<off_t>(off));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        off += static_cast<uint64_t>(w);
    }
    return true;
}

}  // namespace

BackingFile::~BackingFile() {
    Close();
}

bool BackingFile::Open(const std::string& path) {
    Close();
    // Without O_TRUNC an existing image keeps its contents.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A read-only image still serves a pressed disc.
    if (fd_ < 0 && (errno == EACCES || errno == EROFS))
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

void BackingFile::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// Returns -1 when nothing is open or fstat fails; ZeroRun gives up on that.
int64_t BackingFile::SizeBytes() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

bool BackingFile::Read(uint32_t lba, uint32_t count, void* buf) {
    auto* p = static_cast<uint8_t*>(buf);
    size_t n = size_t{count} * kBlockSize;
    // Widened before multiplying: block 2097152 lies at 4 GiB, which would wrap to 0 in 32 bits.
    uint64_t off = uint64_t{lba} * kBlockSize;
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd_, p + got, n - got, static_cast<off_t>(off + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    // Reading 3 blocks from a 5000-byte file gets 5000 bytes and clears the other 1144.
    std::memset(p + got, 0, n - got);
    return true;
}

bool BackingFile::ZeroRun(uint64_t offset, size_t n) {
    int64_t size = SizeBytes();
    if (size < 0) return false;
    uint64_t end = offset + n;
    if (offset >= static_cast<uint64_t>(size)) {
        // Beyond the end: a hole by extension.
        return ftruncate(fd_, static_cast<off_t>(end)) == 0;
    }
    // With a 4096-byte file, offset 2048 and n 6144, end is 8192: 2048 bytes are punched here,
    // then the last ftruncate extends the file to 8192.
    uint64_t inside = std::min<uint64_t>(end, static_cast<uint64_t>(size)) - offset;
    if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(inside)) != 0) {
        // A file system without hole punching gets the zeros written.
        std::vector<uint8_t> zero(kBlockSize * 32, 0);
        for (uint64_t done = 0; done < inside;) {
            size_t k = static_cast<size_t>(std::min<uint64_t>(zero.size(), inside - done));
            if (!PwriteAll(fd_, zero.data(), k, offset + done)) return false;
            done += k;
        }
    }
    if (end > static_cast<uint64_t>(size)) return ftruncate(fd_, static_cast<off_t>(end)) == 0;
    return true;
}

bool BackingFile::Write(uint32_t lba, uint32_t count, const void* buf) {
    const auto* p = static_cast<const uint8_t*>(buf);
    uint64_t base = uint64_t{lba} * kBlockSize;
    uint32_t i = 0;
    // Blocks i to j-1 form one run of the same sort. Zero, zero, data, zero makes three runs; if
    // one fails, the earlier ones stay written.
    while (i < count) {
        bool zero = AllZero(p + size_t{i} * kBlockSize, kBlockSize);
        uint32_t j = i + 1;
        while (j < count && AllZero(p + size_t{j} * kBlockSize, kBlockSize) == zero) ++j;
        uint64_t off = base + uint64_t{i} * kBlockSize;
        size_t n = size_t{j - i} * kBlockSize;
        if (!(zero ? ZeroRun(off, n) : PwriteAll(fd_, p + size_t{i} * kBlockSize, n, off)))
            return false;
        i = j;
    }
    return true;
}

bool BackingFile::Clear() {
    return ftruncate(fd_, 0) == 0;
}

int64_t BackingFile::Import(const std::string& imagePath) {
    int in = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    // Cleared only once the source is open, so a missing image leaves the disc as it was.
    if (!Clear()) {
        close(in);
        return -1;
    }
    std::vector<uint8_t> buf(kBlockSize * 32);
    uint32_t lba = 0;
    for (;;) {
        ssize_t r = read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            close(in);
            return -1;
        }
        if (r == 0) break;
        // Rounds a partial last block up: 5000 bytes make 3 blocks, with 1144 bytes of zero
        // padding.
        size_t blocks = (static_cast<size_t>(r) + kBlockSize - 1) / kBlockSize;
        std::memset(buf.data() + r, 0, blocks * kBlockSize - static_cast<size_t>(r));
        if (!Write(lba, static_cast<uint32_t>(blocks), buf.data())) {
            close(in);
            return -1;
        }
        lba += static_cast<uint32_t>(blocks);
        if (static_cast<size_t>(r) < buf.size()) break;
    }
    close(in);
    return lba;
}

}  // namespace kv::dev
