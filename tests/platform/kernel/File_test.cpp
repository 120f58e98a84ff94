#include "platform/kernel/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    char buf[32] = {};
    EXPECT_EQ(f.Seek(6, SEEK_SET), 6);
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
    const uint64_t at = (5ULL << 30) + 3;
    EXPECT_EQ(f.WriteAt(at, "xyz", 3), 3);
    EXPECT_EQ(f.Size(), static_cast<int64_t>(at + 3));
    char buf[4] = {};
    EXPECT_EQ(f.ReadAt(at, buf, 3), 3);
    EXPECT_STREQ(buf, "xyz");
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
    EXPECT_FALSE(closed.Open(static_cast<const char*>(nullptr), OpenMode::ReadExisting));
}

TEST(File, FullDiskIsReported) {
    File f;
    if (!f.Open("/dev/full", OpenMode::ReadWriteExisting)) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(f.Write("abc", 3), -1);
    EXPECT_EQ(f.Error(), kErrDiskFull);
}

TEST(File, WidePathsAreUtf8OnDisk) {
    kvtest::TempDir t;
    std::string p = t.Write("caf\xC3\xA9.txt", "1234");
    File f;
    ASSERT_TRUE(f.Open(Utf8ToWide(p).c_str(), OpenMode::ReadExisting));
    EXPECT_EQ(f.Size(), 4);
    File moved(std::move(f));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    File assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Size(), 4);
}

TEST(File, ErrnoMapping) {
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
