// Plain files on POSIX descriptors: 64-bit offsets, EINTR retried, short
// transfers continued, errno mapped to SysError codes.
#include "platform/kernel/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"

namespace kv::os {

uint32_t SysErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return kErrNone;
        case ENOENT:
            return kErrFileNotFound;
        case ENOTDIR:
        case ELOOP:
            return kErrPathNotFound;
        case ENAMETOOLONG:
            return kErrFileNameTooLong;
        case EMFILE:
        case ENFILE:
            return kErrTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kErrAccessDenied;
        case EBADF:
            return kErrInvalidHandle;
        case ENOMEM:
            return kErrNotEnoughMemory;
        case ETXTBSY:
            return kErrSharingViolation;
        case EEXIST:
            return kErrFileExists;
        case EINVAL:
            return kErrInvalidParameter;
        case ENOSPC:
        case EDQUOT:
            return kErrDiskFull;
        case EFBIG:
            return kErrFileTooLarge;
        case EOVERFLOW:
            return kErrFileTooLarge;
        case EBUSY:
        case EAGAIN:
            return kErrBusy;
        case EIO:
            return kErrIoDevice;
        case ENOMEDIUM:
            return kErrNotReady;
        case EMEDIUMTYPE:
            return kErrMediaChanged;
        case ENOSYS:
        case ENOTSUP:
            return kErrNotSupported;
        default:
            return kErrGeneric;
    }
}

File::~File() {
    Close();
}

File::File(File&& o) noexcept : fd_(o.fd_), error_(o.error_) {
    o.fd_ = -1;
}

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        error_ = o.error_;
        o.fd_ = -1;
    }
    return *this;
}

bool File::Fail(int err) {
    error_ = SysErrorFromErrno(err);
    return false;
}

namespace {

bool ParentExists(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return true;  // the working folder
    std::string parent(path, slash == path ? 1 : static_cast<size_t>(slash - path));
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// openat, retried when a signal interrupts it.
int OpenAt(int folder, const char* path, int flags) {
    int fd;
    do {
        fd = ::openat(folder, path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool File::FailOpen(const char* path) {
    const int err = errno;
    Fail(err);
    // As on Windows: a missing folder on the way is "path not found", a
    // missing file in an existing folder "file not found".
    if (err == ENOENT && !ParentExists(path)) error_ = kErrPathNotFound;
    return false;
}

bool File::Open(const char* path, OpenMode mode, uint32_t /*share: no Linux counterpart*/) {
    Close();
    if (!path || !*path) return Fail(ENOENT);
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::ReadExisting:
            flags |= O_RDONLY;
            break;
        case OpenMode::CreateAlways:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case OpenMode::ReadWriteExisting:
            flags |= O_RDWR;
            break;
    }
    const int fd = OpenAt(AT_FDCWD, path, flags);
    if (fd < 0) return FailOpen(path);
    // A folder opens for reading on Linux, but it is no file.
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return Fail(err);
    }
    fd_ = fd;
    error_ = kErrNone;
    return true;
}

bool File::OpenFolder(const char* path) {
    Close();
    const int fd = OpenAt(AT_FDCWD, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    fd_ = fd;
    error_ = kErrNone;
    return true;
}

bool File::OpenIn(const File& folder, const char* name, const char* path) {
    Close();
    const int fd = OpenAt(folder.fd_, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FailOpen(path);
    fd_ = fd;
    error_ = kErrNone;
    return true;
}

bool File::Open(const char16_t* path, OpenMode mode, uint32_t share) {
    if (!path) {
        Close();
        return Fail(ENOENT);
    }
    return Open(WideToUtf8(path).c_str(), mode, share);
}

void File::Close() {
    if (fd_ >= 0) {
        // close is not retried on EINTR: the descriptor is gone either way.
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {

// One call moves at most this much (Linux caps a transfer a little below 2 GiB).
constexpr size_t kMaxChunk = 0x40000000;

template <typename Op>
int64_t Transfer(size_t n, int* err, Op op) {
    size_t done = 0;
    while (done < n) {
        size_t chunk = n - done < kMaxChunk ? n - done : kMaxChunk;
        ssize_t r = op(done, chunk);
        if (r < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (r == 0) break;  // end of file (reads) or no progress (writes)
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

int64_t File::Read(void* buf, size_t n) {
    if (fd_ < 0) return Fail(EBADF), -1;
    int err = 0;
    auto* p = static_cast<char*>(buf);
    int64_t r =
        Transfer(n, &err, [&](size_t off, size_t len) { return ::read(fd_, p + off, len); });
    if (err) Fail(err);
    return r;
}

int64_t File::Write(const void* buf, size_t n) {
    if (fd_ < 0) return Fail(EBADF), -1;
    int err = 0;
    auto* p = static_cast<const char*>(buf);
    int64_t r =
        Transfer(n, &err, [&](size_t off, size_t len) { return ::write(fd_, p + off, len); });
    if (err) Fail(err);
    if (r >= 0 && static_cast<size_t>(r) < n && !err) error_ = kErrDiskFull;
    return r;
}

int64_t File::ReadAt(uint64_t offset, void* buf, size_t n) {
    if (fd_ < 0) return Fail(EBADF), -1;
    if (offset > static_cast<uint64_t>(INT64_MAX)) return Fail(EINVAL), -1;
    int err = 0;
    auto* p = static_cast<char*>(buf);
    int64_t r = Transfer(n, &err, [&](size_t off, size_t len) {
        return ::pread(fd_, p + off, len, static_cast<off_t>(offset + off));
    });
    if (err) Fail(err);
    return r;
}

int64_t File::WriteAt(uint64_t offset, const void* buf, size_t n) {
    if (fd_ < 0) return Fail(EBADF), -1;
    if (offset > static_cast<uint64_t>(INT64_MAX)) return Fail(EINVAL), -1;
    int err = 0;
    auto* p = static_cast<const char*>(buf);
    int64_t r = Transfer(n, &err, [&](size_t off, size_t len) {
        return ::pwrite(fd_, p + off, len, static_cast<off_t>(offset + off));
    });
    // A FIFO or a terminal has no offsets: written in order, the bytes follow
    // each other there.
    if (r < 0 && err == ESPIPE) return Write(buf, n);
    if (err) Fail(err);
    if (r >= 0 && static_cast<size_t>(r) < n && !err) error_ = kErrDiskFull;
    return r;
}

int64_t File::Seek(int64_t offset, int whence) {
    if (fd_ < 0) return Fail(EBADF), -1;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) return Fail(errno), -1;
    return static_cast<int64_t>(r);
}

int64_t File::Size() const {
    if (fd_ < 0) {
        error_ = kErrInvalidHandle;
        return -1;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        error_ = SysErrorFromErrno(errno);
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

bool File::Truncate(uint64_t size) {
    if (fd_ < 0) return Fail(EBADF);
    if (size > static_cast<uint64_t>(INT64_MAX)) return Fail(EINVAL);
    int r;
    do {
        r = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0 || Fail(errno);
}

bool File::Sync() {
    if (fd_ < 0) return Fail(EBADF);
    if (::fsync(fd_) == 0) return true;
    // Descriptors that cannot be synchronised (pipes, some devices) have
    // nothing to flush.
    if (errno == EINVAL || errno == EROFS) return true;
    return Fail(errno);
}

namespace {

// What sync_file_range answers for descriptors and file systems it cannot
// serve: nothing to do there.
bool IsNoWriteback(int err) {
    return err == EINVAL || err == ESPIPE || err == EROFS || err == ENOSYS;
}

bool SyncRange(int fd, uint64_t offset, uint64_t n, unsigned flags, uint32_t* error) {
    if (fd < 0) {
        *error = SysErrorFromErrno(EBADF);
        return false;
    }
    if (n == 0) return true;
    int r;
    do {
        r = ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(n), flags);
    } while (r != 0 && errno == EINTR);
    if (r == 0 || IsNoWriteback(errno)) return true;
    *error = SysErrorFromErrno(errno);
    return false;
}

}  // namespace

bool File::StartWriteback(uint64_t offset, uint64_t n) {
    return SyncRange(fd_, offset, n, SYNC_FILE_RANGE_WRITE, &error_);
}

bool File::WaitWriteback(uint64_t offset, uint64_t n) {
    return SyncRange(
        fd_, offset, n,
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER, &error_);
}

namespace {

// Errors of copy_file_range that belong to the file written; any other failure
// is retried through a buffer, which tells a read fault from a write fault.
bool IsWriteSideError(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

}  // namespace

int64_t File::CopyFrom(const File& from, uint64_t fromOffset, uint64_t toOffset, uint64_t n,
                       uint32_t* fromError) {
    *fromError = kErrNone;
    if (fd_ < 0) return Fail(EBADF), -1;
    if (from.fd_ < 0) return *fromError = kErrInvalidHandle, -1;
    if (n > static_cast<uint64_t>(INT64_MAX) || fromOffset > INT64_MAX - n ||
        toOffset > INT64_MAX - n)
        return Fail(EINVAL), -1;
    uint64_t done = 0;
    // Inside the kernel: no copy through user memory. Different file systems,
    // overlapping ranges of one file and special files refuse; the buffer below
    // takes over from where the kernel stopped.
    while (done < n) {
        loff_t in = static_cast<loff_t>(fromOffset + done),
               out = static_cast<loff_t>(toOffset + done);
        size_t len = n - done < kMaxChunk ? static_cast<size_t>(n - done) : kMaxChunk;
        ssize_t r = ::copy_file_range(from.fd_, &in, fd_, &out, len, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && IsWriteSideError(errno)) return Fail(errno), -1;
        if (r <= 0) break;  // the end of `from`, or no kernel copy here
        done += static_cast<uint64_t>(r);
    }
    if (done == n) return static_cast<int64_t>(done);

    const size_t bufferBytes = static_cast<size_t>(std::min<uint64_t>(n - done, 256 * 1024));
    std::unique_ptr<char[]> buffer(new char[bufferBytes]);
    while (done < n) {
        size_t len = static_cast<size_t>(std::min<uint64_t>(n - done, bufferBytes));
        int err = 0;
        int64_t got = Transfer(len, &err, [&](size_t off, size_t part) {
            return ::pread(from.fd_, buffer.get() + off, part,
                           static_cast<off_t>(fromOffset + done + off));
        });
        if (err) return *fromError = SysErrorFromErrno(err), -1;
        if (got > 0 && WriteAt(toOffset + done, buffer.get(), static_cast<size_t>(got)) != got)
            return -1;
        done += static_cast<uint64_t>(got);
        if (static_cast<size_t>(got) < len) break;  // `from` ended early
    }
    return static_cast<int64_t>(done);
}

int64_t File::NextData(uint64_t offset) {
    if (fd_ < 0) return Fail(EBADF), -1;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (r >= 0) return static_cast<int64_t>(r);
    if (errno == ENXIO) return Size();  // a hole up to the end, or past the end
    if (errno == EINVAL) return static_cast<int64_t>(offset);  // no hole support
    return Fail(errno), -1;
}

int64_t File::NextHole(uint64_t offset) {
    if (fd_ < 0) return Fail(EBADF), -1;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), SEEK_HOLE);
    if (r >= 0) return static_cast<int64_t>(r);
    if (errno == ENXIO) return Size();
    if (errno == EINVAL) return Size();
    return Fail(errno), -1;
}

int64_t FileSizeOf(const char* path) {
    File f;
    if (!f.Open(path, OpenMode::ReadExisting)) return -1;
    return f.Size();
}

namespace {
PosixStatus StatusFrom(const struct stat& st) {
    PosixStatus out;
    out.mode = st.st_mode;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    out.accessTime = UnixToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    out.changeTime = UnixToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    return out;
}
}  // namespace

bool StatusOf(const char* path, PosixStatus* out) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    *out = StatusFrom(st);
    return true;
}

bool ReadSymbolicLink(const char* path, PosixStatus* status, uint64_t* lastWriteTime,
                      std::string* text) {
    struct stat st;
    if (::lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    // The size lstat gives is the text's length; a link may change meanwhile,
    // so the buffer grows until the whole text fits.
    std::string buf(std::max<size_t>(size_t(st.st_size), 64) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path, buf.data(), buf.size());
        if (n < 0) return false;
        if (size_t(n) < buf.size()) {
            buf.resize(size_t(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    *status = StatusFrom(st);
    *lastWriteTime = UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    *text = std::move(buf);
    return true;
}

}  // namespace kv::os
