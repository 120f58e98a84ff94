#include "platform/kernel/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/kernel/Text.h"
#include "tests/support/TestSupport.h"

using namespace kv::os;

namespace {

TEST(File, CreateWriteSeekAndReadBack) {
    kvtest::TempDir t;
    std::string p = t / "data.bin";
    File f;
    ASSERT_TRUE(f.Open(p.c_str(), OpenMode::CreateAlways));
    EXPECT_EQ(f.Write("hello world", 11), 11);
    EXPECT_EQ(f.Size(), 11);
    f.Close();
    EXPECT_FALSE(f.IsOpen());

    ASSERT_TRUE(f.Open(p.c_str(), OpenMode::ReadExisting));
    // Zeroed so that the five bytes read below are followed by a terminator, as EXPECT_STREQ
    // needs.
    char buf[32] = {};
    EXPECT_EQ(f.Seek(6, SEEK_SET), 6);
    // 32 bytes are asked for and 5 remain, so a short count marks the end of the data and is not
    // an error.
    EXPECT_EQ(f.Read(buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0);  // at the end
    EXPECT_EQ(f.ReadAt(0, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(f.Seek(0, SEEK_CUR), 11);  // ReadAt leaves the position alone
    EXPECT_EQ(f.Write("x", 1), -1);      // opened for reading
    EXPECT_EQ(f.Error(), kErrInvalidHandle);
    f.Close();

    // Created anew: an existing file is emptied.
    ASSERT_TRUE(f.Open(p.c_str(), OpenMode::CreateAlways));
    EXPECT_EQ(f.Size(), 0);
    EXPECT_EQ(FileSizeOf(p.c_str()), 0);
}

TEST(File, SizesAndOffsetsPastFourGigabytes) {
    kvtest::TempDir t;
    std::string p = t.WriteSized("big.bin", 0, true);
    File f;
    ASSERT_TRUE(f.Open(p.c_str(), OpenMode::ReadWriteExisting));
    // 5368709123 does not fit in 32 bits; an offset cut to 32 bits would land at 1073741827
    // instead, and the size check would show it.
    const uint64_t at = (5ULL << 30) + 3;
    EXPECT_EQ(f.WriteAt(at, "xyz", 3), 3);
    EXPECT_EQ(f.Size(), static_cast<int64_t>(at + 3));
    char buf[4] = {};
    EXPECT_EQ(f.ReadAt(at, buf, 3), 3);
    EXPECT_STREQ(buf, "xyz");
    // The file ends at at + 3, so three bytes back from the end is at again.
    EXPECT_EQ(f.Seek(-3, SEEK_END), static_cast<int64_t>(at));
    EXPECT_TRUE(f.Truncate(1ULL << 32));
    EXPECT_EQ(f.Size(), int64_t{1} << 32);
    EXPECT_TRUE(f.Sync());
    EXPECT_EQ(FileSizeOf(p.c_str()), int64_t{1} << 32);
}

struct OpenFailure {
    const char* rel;
    OpenMode mode;
    uint32_t error;
};

TEST(File, FailuresCarrySystemErrorCodes) {
    kvtest::TempDir t;
    t.Write("file", "x");
    t.MakeDir("folder");
    // Linux gives ENOENT for a missing file and for a missing folder on the way, yet the expected
    // codes differ, so errno alone cannot decide between them. A folder opened for reading must be
    // refused too, although the system's own open call would allow that.
    const OpenFailure cases[] = {
        {"missing", OpenMode::ReadExisting, kErrFileNotFound},
        {"missing", OpenMode::ReadWriteExisting, kErrFileNotFound},
        {"nofolder/x", OpenMode::CreateAlways, kErrPathNotFound},
        {"nofolder/x", OpenMode::ReadExisting, kErrPathNotFound},
        {"file/x", OpenMode::ReadExisting, kErrPathNotFound},
        {"folder", OpenMode::ReadExisting, kErrAccessDenied},
        {"folder", OpenMode::CreateAlways, kErrAccessDenied},
    };
    for (const OpenFailure& c : cases) {
        File f;
        EXPECT_FALSE(f.Open((t / c.rel).c_str(), c.mode)) << c.rel;
        EXPECT_EQ(f.Error(), c.error) << c.rel;
        EXPECT_FALSE(f.IsOpen());
    }
    File closed;
    char b;
    EXPECT_EQ(closed.Read(&b, 1), -1);
    EXPECT_EQ(closed.Error(), kErrInvalidHandle);
    EXPECT_EQ(closed.Size(), -1);
    EXPECT_EQ(closed.Seek(0, SEEK_SET), -1);
    EXPECT_FALSE(closed.Truncate(0));
    EXPECT_EQ(FileSizeOf((t / "missing").c_str()), -1);
    EXPECT_EQ(FileSizeOf((t / "folder").c_str()), -1);
    // The cast picks the char overload, since a bare nullptr would fit the wide one as well. A
    // null path must fail, not crash.
    EXPECT_FALSE(closed.Open(static_cast<const char*>(nullptr), OpenMode::ReadExisting));
}

// Files opened by name inside a folder held open: the file's bytes; a missing
// file is "file not found"; a folder opens, but reading it fails.
TEST(File, OpenInAFolderHeldOpen) {
    kvtest::TempDir t;
    t.Write("d/a.txt", "inside");
    t.MakeDir("d/sub");
    File folder;
    ASSERT_TRUE(folder.OpenFolder((t / "d/").c_str()));
    File f;
    ASSERT_TRUE(f.OpenIn(folder, "a.txt", (t / "d/a.txt").c_str()));
    char buf[16] = {};
    EXPECT_EQ(f.ReadAt(0, buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf), "inside");
    EXPECT_FALSE(f.OpenIn(folder, "b.txt", (t / "d/b.txt").c_str()));
    EXPECT_EQ(f.Error(), kErrFileNotFound);
    ASSERT_TRUE(f.OpenIn(folder, "sub", (t / "d/sub").c_str()));
    EXPECT_EQ(f.ReadAt(0, buf, sizeof buf), -1);
    EXPECT_EQ(f.Error(), SysErrorFromErrno(EISDIR));
    EXPECT_FALSE(folder.OpenFolder((t / "d/a.txt").c_str())) << "no folder";
}

TEST(File, FullDiskIsReported) {
    File f;
    if (!f.Open("/dev/full", OpenMode::ReadWriteExisting)) GTEST_SKIP() << "no /dev/full";
    // Opening /dev/full works, but each write to it fails with ENOSPC, which stands in for a disk
    // without space.
    EXPECT_EQ(f.Write("abc", 3), -1);
    EXPECT_EQ(f.Error(), kErrDiskFull);
}

// Copies land at the asked offsets with the bytes of the source, and leave both
// file positions alone; a source that ends early gives a short count.
TEST(File, CopyFromAnotherFile) {
    kvtest::TempDir t;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    File from, to;
    ASSERT_TRUE(from.Open(t.Write("from.txt", text).c_str(), OpenMode::ReadExisting));
    ASSERT_TRUE(to.Open((t / "to.bin").c_str(), OpenMode::CreateAlways));
    // A value that no call here should produce, so the check shows that CopyFrom stores kErrNone
    // on success.
    uint32_t fromError = 99;
    // The arguments are source offset, destination offset and count: bytes from 6 on land at 4096.
    EXPECT_EQ(to.CopyFrom(from, 6, 4096, 100000, &fromError), 100000);
    EXPECT_EQ(fromError, kErrNone);
    EXPECT_EQ(from.Seek(0, SEEK_CUR), 0);
    EXPECT_EQ(to.Seek(0, SEEK_CUR), 0);
    // The text is 208890 bytes long, so 58890 remain after offset 150000. The copy asks for
    // 1048576 and must return that smaller number.
    const uint64_t rest = text.size() - 150000;
    EXPECT_EQ(to.CopyFrom(from, 150000, 200000, 1 << 20, &fromError), int64_t(rest));
    to.Close();

    std::string out(200000 + rest, '\0');
    File check;
    ASSERT_TRUE(check.Open((t / "to.bin").c_str(), OpenMode::ReadExisting));
    ASSERT_EQ(check.Read(out.data(), out.size() + 1), int64_t(out.size()));
    // Nothing was written before offset 4096, and the skipped range reads back as zeros.
    EXPECT_EQ(out.substr(0, 4096), std::string(4096, '\0'));
    EXPECT_EQ(out.substr(4096, 100000), text.substr(6, 100000));
    EXPECT_EQ(out.substr(200000), text.substr(150000));
}

// Where the kernel cannot copy (devices here), the buffer does, and a failure
// is put on the side that failed.
TEST(File, CopyFromFallsBackAndBlamesTheRightSide) {
    kvtest::TempDir t;
    File zero, to, full;
    if (!zero.Open("/dev/zero", OpenMode::ReadExisting) ||
        !full.Open("/dev/full", OpenMode::ReadWriteExisting))
        GTEST_SKIP() << "no /dev/zero or /dev/full";
    // Filled with 'x' so that the first 1000 bytes can prove that the copy began at its offset and
    // no earlier.
    ASSERT_TRUE(
        to.Open(t.Write("to.bin", std::string(300000, 'x')).c_str(), OpenMode::ReadWriteExisting));
    uint32_t fromError = 99;
    EXPECT_EQ(to.CopyFrom(zero, 0, 1000, 299000, &fromError), 299000);
    // Starts as 'x' too, so the zeros compared below must have come from the file.
    std::string back(300000, 'x');
    ASSERT_EQ(to.ReadAt(0, back.data(), back.size()), 300000);
    EXPECT_EQ(back, std::string(1000, 'x') + std::string(299000, '\0'));

    EXPECT_EQ(full.CopyFrom(zero, 0, 0, 5000, &fromError), -1);  // a full disk
    EXPECT_EQ(full.Error(), kErrDiskFull);
    // /dev/zero was read without trouble, so the source side stays clear while full carries the
    // error.
    EXPECT_EQ(fromError, kErrNone);

    File writeOnly;  // a source that cannot be read
    // CreateAlways opens for writing only, so reading from this file fails although it holds the
    // three bytes asked for.
    ASSERT_TRUE(writeOnly.Open((t / "w.bin").c_str(), OpenMode::CreateAlways));
    ASSERT_EQ(writeOnly.Write("abc", 3), 3);
    EXPECT_EQ(to.CopyFrom(writeOnly, 0, 0, 3, &fromError), -1);
    EXPECT_EQ(fromError, kErrInvalidHandle);
}

TEST(File, DataAndHolesOfASparseFile) {
    kvtest::TempDir t;
    File f;
    ASSERT_TRUE(f.Open((t / "sparse.bin").c_str(), OpenMode::CreateAlways));
    // Extends the empty file to 3 MiB without storing data; the single byte below then makes one
    // small data area at 1 MiB.
    ASSERT_TRUE(f.Truncate(3 << 20));
    ASSERT_EQ(f.WriteAt(1 << 20, "x", 1), 1);
    // Without holes the whole file counts as data, so the search from 0 stops at once.
    if (f.NextData(0) == 0) GTEST_SKIP() << "this file system keeps no holes";
    EXPECT_EQ(f.NextData(0), 1 << 20);
    EXPECT_EQ(f.NextData(1 << 20), 1 << 20);
    // The data area is as large as a file system block, which varies, so the hole is only known to
    // begin somewhere between 1 and 2 MiB.
    const int64_t hole = f.NextHole(1 << 20);
    EXPECT_GT(hole, 1 << 20);
    EXPECT_LT(hole, 2 << 20);
    // When no data follows, the answer is the file size, not -1, so a copy loop can use it as its
    // end.
    EXPECT_EQ(f.NextData(2 << 20), 3 << 20);  // a hole up to the end
    EXPECT_EQ(f.NextData(4 << 20), 3 << 20);  // past the end
    EXPECT_EQ(f.NextHole(0), 0);
}

// Writing back leaves the bytes as written (holes too); a pipe has nothing to
// write back and says so by succeeding; a closed file fails like any call.
TEST(File, WritebackOfWhatWasWritten) {
    kvtest::TempDir t;
    File f;
    ASSERT_TRUE(f.Open((t / "image.bin").c_str(), OpenMode::CreateAlways));
    const std::string data(1 << 20, 'k');
    ASSERT_EQ(f.WriteAt(0, data.data(), data.size()), int64_t(data.size()));
    ASSERT_EQ(f.WriteAt(3 << 20, data.data(), data.size()), int64_t(data.size()));
    EXPECT_TRUE(f.StartWriteback(0, 2 << 20));
    EXPECT_TRUE(f.StartWriteback(2 << 20, 2 << 20));
    EXPECT_TRUE(f.WaitWriteback(0, 4 << 20));
    EXPECT_TRUE(f.WaitWriteback(4 << 20, 0));
    f.Close();
    EXPECT_FALSE(f.WaitWriteback(0, 4 << 20));
    EXPECT_EQ(f.Error(), kErrInvalidHandle);
    std::string back(4 << 20, 'x');
    ASSERT_TRUE(f.Open((t / "image.bin").c_str(), OpenMode::ReadExisting));
    ASSERT_EQ(f.ReadAt(0, back.data(), back.size()), int64_t(back.size()));
    EXPECT_EQ(back, data + std::string(2 << 20, '\0') + data);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    File p;
    ASSERT_TRUE(
        p.Open(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), OpenMode::ReadWriteExisting));
    close(fds[0]);
    close(fds[1]);
    EXPECT_TRUE(p.StartWriteback(0, 1 << 20));
    EXPECT_TRUE(p.WaitWriteback(0, 1 << 20));
}

TEST(File, WidePathsAreUtf8OnDisk) {
    kvtest::TempDir t;
    std::string p = t.Write("caf\xC3\xA9.txt", "1234");
    File f;
    ASSERT_TRUE(f.Open(Utf8ToWide(p).c_str(), OpenMode::ReadExisting));
    EXPECT_EQ(f.Size(), 4);
    // The move hands over the open file and leaves f closed, so two objects do not both close it.
    // Using f afterwards is intended here.
    File moved(std::move(f));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    File assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Size(), 4);
}

TEST(File, ErrnoMapping) {
    // ENOENT maps to the file code; telling a missing folder apart is left to Open. EXDEV comes
    // out as kErrGeneric, the code without a particular reason.
    const std::pair<int, uint32_t> cases[] = {
        {0, kErrNone},
        {ENOENT, kErrFileNotFound},
        {ENOTDIR, kErrPathNotFound},
        {EACCES, kErrAccessDenied},
        {EPERM, kErrAccessDenied},
        {EROFS, kErrAccessDenied},
        {EEXIST, kErrFileExists},
        {ENOSPC, kErrDiskFull},
        {EDQUOT, kErrDiskFull},
        {EFBIG, kErrFileTooLarge},
        {EIO, kErrIoDevice},
        {EBUSY, kErrBusy},
        {ENOMEM, kErrNotEnoughMemory},
        {EINVAL, kErrInvalidParameter},
        {ENOMEDIUM, kErrNotReady},
        {EMFILE, kErrTooManyOpenFiles},
        {ENAMETOOLONG, kErrFileNameTooLong},
        {EXDEV, kErrGeneric},
    };
    for (auto [err, code] : cases) EXPECT_EQ(SysErrorFromErrno(err), code) << err;
}

}  // namespace
