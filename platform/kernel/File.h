// Plain files: open for reading, create anew for writing, 64-bit sizes and seeks,
// reads and writes that return counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::os {

// System error codes: 0 for success; errno values are mapped to these numbers so
// that a trace line or an error text can show them.
enum SysError : uint32_t {
    kErrNone = 0,
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,
    kErrTooManyOpenFiles = 4,
    kErrAccessDenied = 5,
    kErrInvalidHandle = 6,
    kErrNotEnoughMemory = 8,
    kErrWriteFault = 29,
    kErrReadFault = 30,
    kErrSharingViolation = 32,
    kErrHandleEof = 38,
    kErrNotSupported = 50,
    kErrFileExists = 80,
    kErrInvalidParameter = 87,
    kErrDiskFull = 112,
    kErrBusy = 170,
    kErrAlreadyExists = 183,
    kErrFileNameTooLong = 206,
    kErrFileTooLarge = 223,
    kErrIoDevice = 1117,
    kErrMediaChanged = 1110,
    kErrNotReady = 21,
    kErrGeneric = 31,
};

// Maps an errno value to a SysError code.
uint32_t SysErrorFromErrno(int err);

enum class OpenMode {
    ReadExisting,  // read access, the file must exist
    CreateAlways,  // write access, created anew (truncated when it exists)
    ReadWriteExisting,
};

// Windows sharing modes map to nothing on Linux; they are accepted for the
// record's sake.
enum ShareMode : uint32_t { kShareNone = 0, kShareRead = 1, kShareWrite = 2 };

class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& o) noexcept;
    File& operator=(File&& o) noexcept;

    // Paths are native: a byte string (UTF-8 or the locale's code page) or UTF-16
    // (converted to UTF-8). Return false on failure; Error() tells why.
    bool Open(const char* path, OpenMode mode, uint32_t share = kShareRead);
    bool Open(const char16_t* path, OpenMode mode, uint32_t share = kShareRead);
    // Opens the folder `path` only as the place of the files OpenIn opens.
    bool OpenFolder(const char* path);
    // Opens `name`, a file of the folder open in `folder` (OpenFolder), for
    // reading, without walking the folder's path again; `path` is the whole
    // path, for the same errors as Open. Unlike Open it does not look whether
    // `name` is a folder: reading one then fails (EISDIR).
    bool OpenIn(const File& folder, const char* name, const char* path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }

    // Reads up to n bytes; returns the count read (0 at the end), or -1 on error.
    // Retries on EINTR and on short reads until n bytes or the end.
    int64_t Read(void* buf, size_t n);
    // Writes n bytes; returns the count written (less than n on a full disk), or -1.
    int64_t Write(const void* buf, size_t n);
    // Reads at an offset without moving the file position.
    int64_t ReadAt(uint64_t offset, void* buf, size_t n);
    // On a file without offsets (a FIFO) the bytes are written where the
    // stream stands: the caller writes in order.
    int64_t WriteAt(uint64_t offset, const void* buf, size_t n);
    // Seeks; whence is SEEK_SET, SEEK_CUR or SEEK_END. Returns the new position or -1.
    int64_t Seek(int64_t offset, int whence);
    // Size in bytes, or -1.
    int64_t Size() const;
    bool Truncate(uint64_t size);
    bool Sync();
    // Write-behind of what was written (sync_file_range): StartWriteback asks
    // the kernel to begin writing the range's dirty pages to the disk without
    // waiting for them; WaitWriteback writes what is still dirty in the range
    // and waits until all of it is on the disk (the data only, not the file's
    // metadata: Sync stays needed). False on a failure of the disk (EIO, a
    // full disk found at writeback); descriptors without pages to write
    // (pipes, some file systems) succeed with nothing done.
    bool StartWriteback(uint64_t offset, uint64_t n);
    bool WaitWriteback(uint64_t offset, uint64_t n);

    // Copies n bytes of `from`, starting at `fromOffset`, into this file at
    // `toOffset`: inside the kernel where the file systems allow it
    // (copy_file_range), else through a buffer. Neither file position moves.
    // Returns the count copied, less than n when `from` ends early; -1 on a
    // failure, whose reason is in this file's Error() when writing failed (a full
    // disk, say) and in *fromError when reading `from` failed. `from` itself is
    // not touched, so another thread may read it meanwhile.
    int64_t CopyFrom(const File& from, uint64_t fromOffset, uint64_t toOffset, uint64_t n,
                     uint32_t* fromError);
    // The first offset at or after `offset` that holds data (SEEK_DATA); the
    // file's size when only a hole follows. File systems that keep no holes
    // report data everywhere. Moves the file position. -1 on error.
    int64_t NextData(uint64_t offset);
    // The first offset at or after `offset` that lies in a hole (SEEK_HOLE); the
    // end of the file counts as one. Moves the file position. -1 on error.
    int64_t NextHole(uint64_t offset);

    // SysError code of the last failed call on this object.
    uint32_t Error() const { return error_; }

private:
    bool Fail(int err);
    // The failure of an open of `path` (errno).
    bool FailOpen(const char* path);

    int fd_ = -1;
    mutable uint32_t error_ = 0;
};

// The size of a file by name, or -1 when it cannot be opened.
int64_t FileSizeOf(const char* path);

// What POSIX keeps of a file besides its data: the mode (type and permission
// bits), owner, group, and the access and status-change times as file times.
struct PosixStatus {
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t accessTime = 0;
    uint64_t changeTime = 0;
};
// The status of a path (a final symbolic link followed); false when it has none.
bool StatusOf(const char* path, PosixStatus* out);
// The symbolic link at `path` itself: its status, last-write time (a file time)
// and the text it holds. False when `path` is no symbolic link or cannot be read.
bool ReadSymbolicLink(const char* path, PosixStatus* status, uint64_t* lastWriteTime,
                      std::string* text);

}  // namespace kv::os
