// The image's digests while the chunk buffers are recycled: a stream many times
// the ring's size still sums to what md5sum and sha256sum say of the image, in
// every way the stream can end; a recording stopped in its middle, by an
// abort or by a write the drive refuses, reports no digest and leaves the
// records ready for the next one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/record/Verify.h"
#include "tests/engine/record/RecordFixture.h"

namespace {

using kvtest::ToolDigest;

class Digests : public ::testing::Test {
protected:
    kvtest::TempDir tmp;
    kvtest::Records rec;

    // Memory files of `sizes` bytes (the test pattern), with the UDF bridge on
    // or off, through the smallest ring there is (32 chunks).
    void Compose(const std::vector<uint64_t>& sizes, int udf) {
        ResetCompilation(rec.image);
        SetUdfBridge(rec.image, udf);
        SetBufferSize(rec.image, 0);
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::u16string name = u"f" + std::u16string(1, char16_t(u'a' + i)) + u".bin";
            ASSERT_TRUE(AddFileEntry(rec.image, u"\\", kvtest::MemoryRecord(name, sizes[i]),
                                     kvtest::PatternRead, nullptr));
        }
    }
    RecordingCheck Check() { return GetRecordingCheck(rec.image); }
};

struct StreamCase {
    const char* name;
    int udf;
    bool verify;
    // The last file is grown until the data ends on a chunk boundary, so that
    // the sector closing the image goes into a chunk of its own.
    bool closingOwnChunk;
};

class DigestStreams : public Digests, public ::testing::WithParamInterface<StreamCase> {};

// About 13 MiB (six rings' worth), ending in a partial chunk, a chunk holding
// the closing sector behind the data, or a chunk of the closing sector alone.
TEST_P(DigestStreams, ManyRingsOfChunksSumToTheImagesDigests) {
    const StreamCase& c = GetParam();
    std::vector<uint64_t> sizes = {5 * 1048576 + 3, 777, 8 * 1048576 + 4096 + 11};
    Compose(sizes, c.udf);
    if (c.closingOwnChunk) {
        PrepareImage(rec.image);
        const uint32_t end = rec.image->dataStart + rec.image->fileSectors;
        sizes.back() = uint64_t(SectorCount(sizes.back()) + (32 - end % 32) % 32) * kSectorSize;
        Compose(sizes, c.udf);
        PrepareImage(rec.image);
        ASSERT_EQ(rec.image->udfAnchorOwnChunk, 1);
    }
    if (c.verify)
        SetVerify(rec.image, 1);
    else
        SetImageDigest(rec.image, 1);
    const std::string iso = tmp / "out.iso";
    ASSERT_EQ(rec.WriteImage(iso), 0);
    ASSERT_GT(rec.image->imageSectors, 6u * 1024);
    EXPECT_EQ(Check().md5, ToolDigest("md5sum", iso));
    EXPECT_EQ(Check().sha256, ToolDigest("sha256sum", iso));
    EXPECT_EQ(Check().verify, c.verify ? kVerifySame : kVerifyNone);
}

INSTANTIATE_TEST_SUITE_P(Ends, DigestStreams,
                         ::testing::Values(StreamCase{"PartialChunk", 0, false, false},
                                           StreamCase{"ClosingBehindData", 1, false, false},
                                           StreamCase{"ClosingOwnChunk", 1, false, true},
                                           StreamCase{"VerifiedClosingOwnChunk", 1, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file's reader aborts the recording once the stream is several rings
// long: the recording fails without digests, and the next one on the same
// records sums its whole image again.
TEST_F(Digests, AbortInTheMiddleReportsNoDigest) {
    static ImageContext* target;
    static bool aborted;
    target = rec.image;
    aborted = false;
    auto abortingRead = [](FileNode* f, uint64_t offset, void* dest, uint32_t* count, void* u) {
        kvtest::PatternRead(f, offset, dest, count, u);
        if (offset >= 7 * 1048576 && !aborted) {
            aborted = true;
            Abort(target);
        }
    };
    ResetCompilation(rec.image);
    SetBufferSize(rec.image, 0);
    ASSERT_TRUE(AddFileEntry(rec.image, u"\\", kvtest::MemoryRecord(u"big.bin", 12 * 1048576),
                             abortingRead, nullptr));
    SetImageDigest(rec.image, 1);
    EXPECT_EQ(rec.WriteImage(tmp / "stopped.iso"), 1);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(rec.image->lastError, kErrorAborted);
    EXPECT_STREQ(Check().md5, "");
    EXPECT_STREQ(Check().sha256, "");

    Compose({3 * 1048576 + 5, 9 * 1048576}, 1);
    const std::string iso = tmp / "next.iso";
    ASSERT_EQ(rec.WriteImage(iso), 0);
    EXPECT_EQ(Check().md5, ToolDigest("md5sum", iso));
    EXPECT_EQ(Check().sha256, ToolDigest("sha256sum", iso));
}

// A write the drive refuses halfway stops the digests with the recording: it
// fails and reports none.
class DigestsOnDisc : public kvtest::OneVirtualRecorder {};

TEST_F(DigestsOnDisc, RefusedWriteReportsNoDigest) {
    Use("dvd+r mediumerror=3000");
    ResetCompilation(rec->image);
    SetBufferSize(rec->image, 0);
    ASSERT_TRUE(AddFileEntry(rec->image, u"\\", kvtest::MemoryRecord(u"big.bin", 12 * 1048576),
                             kvtest::PatternRead, nullptr));
    SetImageDigest(rec->image, 1);
    PrepareImage(rec->image);
    kvtest::Completion done;
    ASSERT_EQ(BurnToDisc(rec->image, kvtest::Completion::Callback, &done), 1);
    EXPECT_EQ(done.Wait(300), 1);
    WaitForRecording(rec->image);
    EXPECT_EQ(GetEngineState(rec->image), kStateIdle);
    EXPECT_STREQ(GetRecordingCheck(rec->image).md5, "");
    EXPECT_STREQ(GetRecordingCheck(rec->image).sha256, "");
}

}  // namespace
