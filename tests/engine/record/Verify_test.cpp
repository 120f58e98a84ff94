// The image's digests and the read-back after a recording: on discs of each
// kind, in an appended session, into and from image files; a disc that
// silently stores a sector altered fails the verify, naming the sector and its
// file.
#include "engine/record/Verify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "platform/devices/DeviceTable.h"
#include "platform/devices/FaultPlan.h"
#include "platform/devices/VirtualRecorder.h"
#include "tests/engine/record/RecordFixture.h"

namespace {

using kvtest::ToolDigest;

// `sectors` sectors of `file` from `first`, the part past its end as zeros,
// into `out` (the disc's blocks as the backing file holds them).
void Extract(const std::string& file, uint32_t first, uint32_t sectors, const std::string& out) {
    std::ifstream in(file, std::ios::binary);
    std::string data(size_t{sectors} * kSectorSize, '\0');
    in.seekg(std::streamoff(first) * kSectorSize);
    in.read(data.data(), std::streamsize(data.size()));
    std::ofstream(out, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

// Recorder V of a kind and a source folder of a small and a larger file.
class Verify : public kvtest::OneVirtualRecorder {
protected:
    void Use(const std::string& kind) {
        OneVirtualRecorder::Use(kind);
        tmp.Write("src/a.txt", "alpha");
        tmp.WriteSized("src/deep/b.bin", 2 * 1048576 + 7);
    }
    // Lays out src with the UDF bridge on or off.
    void Compose(int udf = 1) {
        ResetCompilation(rec->image);
        SetUdfBridge(rec->image, udf);
        ASSERT_TRUE(AddFolder(rec->image, "\\", (tmp / "src").c_str(), "*.*", 1, 0));
        PrepareImage(rec->image);
    }
    // The image sector `offset` sectors into the data of the file `name`.
    uint32_t FileSector(std::u16string_view name, uint32_t offset) {
        for (FileNode* f : rec->image->files)
            if (f->NameW() == name) return rec->image->dataStart + f->extent + offset;
        ADD_FAILURE() << "no such file";
        return 0;
    }
    // The disc stores block `lba` altered whenever a write covers it.
    void Corrupt(uint32_t lba) {
        kv::dev::FaultPlan plan;
        plan.corruptLbas.push_back(lba);
        kv::dev::FindVirtualRecorder('V')->SetFaults(plan);
    }
    // Burns what is composed; the completion status.
    int Burn() {
        kvtest::Completion done;
        if (!BurnToDisc(rec->image, kvtest::Completion::Callback, &done)) return -2;
        const int status = done.Wait(300);
        WaitForRecording(rec->image);
        return status;
    }
    RecordingCheck Check() { return GetRecordingCheck(rec->image); }
    // The session of `sectors` blocks from `start` on the disc, as a file.
    std::string Session(uint32_t start, uint32_t sectors) {
        const std::string out = tmp / "session.bin";
        Extract(backing, start, sectors, out);
        return out;
    }
};

struct DiscCase {
    const char* kind;
    int udf;
};

class VerifyOnDisc : public Verify, public ::testing::WithParamInterface<DiscCase> {};

// A good burn reads back as it was sent; the digests are those of the session
// on the disc. Written into an image file next (after a CD: the file still
// takes whole chunks), the image's digests are those of the file.
TEST_P(VerifyOnDisc, GoodBurnReadsBackWithTheImagesDigests) {
    Use(GetParam().kind);
    SetVerify(rec->image, 1);
    Compose(GetParam().udf);
    ASSERT_EQ(Burn(), 0);
    const RecordingCheck c = Check();
    EXPECT_EQ(c.verify, kVerifySame);
    EXPECT_EQ(c.firstBad, -1);
    EXPECT_EQ(c.sectors, rec->image->imageSectors);
    EXPECT_EQ(c.bytes, int64_t(rec->image->imageSectors) * kSectorSize);
    EXPECT_STREQ(c.readMd5, c.md5);
    EXPECT_STREQ(c.readSha256, c.sha256);
    const std::string session = Session(0, rec->image->imageSectors);
    EXPECT_EQ(c.md5, ToolDigest("md5sum", session));
    EXPECT_EQ(c.sha256, ToolDigest("sha256sum", session));

    // The same compilation into an image file: the same bytes, the same digests.
    SetVerify(rec->image, 0);
    SetImageDigest(rec->image, 1);
    const std::string iso = tmp / "same.iso";
    ASSERT_EQ(rec->WriteImage(iso), 0);
    EXPECT_EQ(std::filesystem::file_size(iso), uint64_t(rec->image->imageSectors) * kSectorSize);
    EXPECT_EQ(Check().verify, kVerifyNone);
    EXPECT_EQ(Check().md5, ToolDigest("md5sum", iso));
    EXPECT_EQ(Check().sha256, ToolDigest("sha256sum", iso));
}

// A sector the disc stored altered fails the verify: the recording fails with
// error 12, naming the sector, its block and the file it belongs to.
TEST_P(VerifyOnDisc, CorruptedSectorIsNamedWithItsFile) {
    Use(GetParam().kind);
    SetVerify(rec->image, 1);
    Compose(GetParam().udf);
    const uint32_t bad = FileSector(u"b.bin", 600);
    Corrupt(bad);
    EXPECT_EQ(Burn(), 1);
    const RecordingCheck c = Check();
    EXPECT_EQ(c.verify, kVerifyDiffers);
    EXPECT_EQ(c.firstBad, bad);
    EXPECT_STREQ(c.file, "/deep/b.bin");
    EXPECT_EQ(c.sectors, rec->image->imageSectors) << "read to the end for its digests";
    EXPECT_STRNE(c.readSha256, c.sha256);
    EXPECT_EQ(rec->image->lastError, kErrorVerifyFailed);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VerifyOnDisc,
                         ::testing::Values(DiscCase{"cd-r", 0}, DiscCase{"cd-r", 1},
                                           DiscCase{"dvd+rw", 1}, DiscCase{"dvd-r", 0},
                                           DiscCase{"dvd+r", 1}),
                         [](const auto& info) {
                             std::string n = info.param.kind;
                             for (char& ch : n)
                                 if (ch == '-')
                                     ch = '_';
                                 else if (ch == '+')
                                     ch = 'p';
                             return n + (info.param.udf ? "_udf" : "");
                         });

// A sector of the file system's own structures belongs to no file.
TEST_F(Verify, CorruptedStructureNamesNoFile) {
    Use("dvd+rw");
    SetVerify(rec->image, 1);
    Compose();
    Corrupt(16);  // the primary volume descriptor
    EXPECT_EQ(Burn(), 1);
    EXPECT_EQ(Check().firstBad, 16);
    EXPECT_STREQ(Check().file, "");
}

// An appended session is read back from its own first block; the block a
// difference lies at counts from the disc's start.
TEST_F(Verify, AppendedSessionIsReadFromItsOwnStart) {
    Use("cd-r");
    Compose();
    ASSERT_EQ(Burn(), 0);
    EXPECT_EQ(Check().md5[0], '\0') << "no digest unless asked for";

    SetVerify(rec->image, 1);
    Compose();
    ASSERT_EQ(Burn(), 0);
    const uint32_t start = rec->image->sessionStartLba;
    ASSERT_GT(start, 0u);
    EXPECT_EQ(Check().verify, kVerifySame);
    EXPECT_EQ(Check().startBlock, start);
    EXPECT_EQ(Check().md5, ToolDigest("md5sum", Session(start, rec->image->imageSectors)));

    Compose();
    ASSERT_EQ(ReadTrackInformation(rec->device, 255), 1);
    const uint32_t third = TrackNextWritable(rec->device);
    Corrupt(third + FileSector(u"a.txt", 0));
    EXPECT_EQ(Burn(), 1);
    EXPECT_EQ(Check().startBlock, third);
    EXPECT_EQ(Check().firstBad, FileSector(u"a.txt", 0));
    EXPECT_STREQ(Check().file, "/a.txt");
}

// A test write leaves the disc as it was: nothing is read back, the digests
// are still made.
TEST_F(Verify, TestWriteIsNotReadBack) {
    Use("dvd-r");
    SetVerify(rec->image, 1);
    SetTestWrite(rec->device, 1);
    Compose();
    ASSERT_EQ(Burn(), 0);
    EXPECT_EQ(Check().verify, kVerifyNone);
    EXPECT_EQ(std::strlen(Check().sha256), 64u);
}

// An image file is read back from its disk; an image file burned as it is has
// the digests of the file itself, without the zeros that pad it.
TEST_F(Verify, ImageFilesBothWays) {
    Use("dvd+rw");
    SetVerify(rec->image, 1);
    Compose();
    const std::string iso = tmp / "out.iso";
    ASSERT_EQ(rec->WriteImage(iso), 0);
    EXPECT_EQ(Check().verify, kVerifySame);
    EXPECT_EQ(Check().md5, ToolDigest("md5sum", iso));

    // 37 sectors and a half: not a whole chunk.
    const std::string odd = tmp.WriteSized("odd.img", 37 * 2048 + 1024);
    kvtest::Completion done;
    ASSERT_EQ(BurnImageFile(rec->image, odd.c_str(), kvtest::Completion::Callback, &done), 1);
    EXPECT_EQ(done.Wait(300), 0);
    WaitForRecording(rec->image);
    EXPECT_EQ(Check().verify, kVerifySame);
    EXPECT_EQ(Check().bytes, 37 * 2048 + 1024);
    EXPECT_EQ(Check().md5, ToolDigest("md5sum", odd));
    EXPECT_EQ(Check().sha256, ToolDigest("sha256sum", odd));
}

}  // namespace
