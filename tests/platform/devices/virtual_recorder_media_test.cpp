// The life of each kind of disc in the virtual recorder, at the CDB level.
#include <sys/stat.h>

#include "tests/platform/devices/RecorderFixture.h"

namespace {

using kv::dev::SenseCode;
using namespace kvtest;

// Invalid address for write: the block does not lie where the disc must be written next.
constexpr SenseCode kNotAtNwa{0x05, 0x21, 0x02};
// Block address out of range: past the capacity or a reservation, or a read of blocks that hold no
// data.
constexpr SenseCode kOutOfRange{0x05, 0x21, 0x00};
// The medium cannot be written, blanked or formatted this way, whatever the address.
constexpr SenseCode kIncompatible{0x05, 0x30, 0x05};
constexpr SenseCode kInvalidField{0x05, 0x24, 0x00};

struct SequentialCase {
    const char* kind;
    uint16_t profile;
    bool erasable;
    uint32_t capacity;      // free blocks of the blank disc
    // A closed CD track counts 2 run-out blocks more than was written, hence 102. The DVD kinds
    // report the 100 blocks as they are.
    uint32_t trackSize100;  // size of a closed track of 100 written blocks
    // The gap starts behind the closed track, on DVD after rounding up to a 16-block ECC block:
    // 100 becomes 112. A CD gives 102 + 6750 + 4500 + 150 = 11502, a DVD-R 112 + 16384 = 16496.
    uint32_t session2;      // start of the second session after that track
    // Function 2 also closes a session that may be followed by another. It ends the disc here
    // because the test first sets the write parameters to allow no next session.
    uint8_t finalise;       // close function that ends the disc
};

class SequentialMedia : public ::testing::TestWithParam<SequentialCase> {};

// Takes one disc from blank through two sessions to finalised and then reopens the recorder. Each
// stage builds on the addresses left by the one before, so the order of the steps is part of the
// test.
TEST_P(SequentialMedia, BlankWrittenAppendedFinalisedAndKeptAcrossReopening) {
    const SequentialCase& c = GetParam();
    Recorder rec(std::string("V ") + c.kind);
    EXPECT_EQ(rec.Profile(), c.profile);

    Answer di = rec.DiscInfo();
    ASSERT_TRUE(di.good());
    EXPECT_EQ(DiscStatus(di), 0);
    EXPECT_EQ(SessionState(di), 0);
    EXPECT_EQ(di.data[4], 1);
    // Byte 2 packs the disc status in bits 0 and 1, the state of the last session in bits 2 and 3,
    // and the erasable flag in bit 4.
    EXPECT_EQ((di.data[2] & 0x10) != 0, c.erasable);
    // Track number 255 asks for the invisible track, the space still open for writing.
    Answer inv = rec.TrackInfo(255);
    ASSERT_TRUE(inv.good());
    EXPECT_EQ(TrackStart(inv), 0u);
    EXPECT_EQ(TrackNwa(inv), 0u);
    EXPECT_EQ(TrackFree(inv), c.capacity);
    EXPECT_EQ(TrackSize(inv), c.capacity);
    // The last track of the last session is that same invisible track.
    EXPECT_EQ(di.data[6], 1);
    EXPECT_EQ(TrackFree(rec.TrackInfo(1)), c.capacity);

    ASSERT_TRUE(rec.WriteParameters(true).good());
    EXPECT_EQ(rec.Write(1, 10).sense, kNotAtNwa);
    // This start is not the next writable address either, so the answer shows that the range is
    // checked first.
    EXPECT_EQ(rec.Write(c.capacity - 1, 2).sense, kOutOfRange);
    ASSERT_TRUE(rec.Write(0, 60).good());
    ASSERT_TRUE(rec.Write(60, 40).good());
    EXPECT_EQ(rec.Write(0, 1).sense, kNotAtNwa) << "a block is written only once";

    di = rec.DiscInfo();
    EXPECT_EQ(DiscStatus(di), 1);
    EXPECT_EQ(SessionState(di), 1);
    inv = rec.TrackInfo(255);
    EXPECT_EQ(TrackNwa(inv), 100u);
    EXPECT_EQ(TrackFree(inv), c.capacity - 100);
    EXPECT_TRUE(rec.Read(0, 100).good());
    // Reading ends where writing has ended: blocks 0 to 99 exist, block 100 does not yet.
    EXPECT_EQ(rec.Read(100, 1).sense, kOutOfRange);

    // The track is closed before its session. 0xFF names the open track without its number.
    ASSERT_TRUE(rec.Close(1, 0xFF).good());
    ASSERT_TRUE(rec.Close(2, 0).good());
    di = rec.DiscInfo();
    EXPECT_EQ(DiscStatus(di), 1);
    EXPECT_EQ(SessionState(di), 0);
    // The empty session that closing has opened counts already, and so does its invisible track in
    // byte 6.
    EXPECT_EQ(di.data[4], 2);
    EXPECT_EQ(di.data[6], 2);
    Answer t1 = rec.TrackInfo(1);
    EXPECT_EQ(TrackSize(t1), c.trackSize100);
    EXPECT_EQ(t1.data[7] & 1, 0) << "a closed track has no next writable address";
    inv = rec.TrackInfo(255);
    EXPECT_EQ(inv.data[2], 2);
    EXPECT_EQ(inv.data[3], 2);
    EXPECT_EQ(TrackStart(inv), c.session2);
    EXPECT_EQ(TrackNwa(inv), c.session2);
    // The gap between the sessions is lost to data: on a CD-R 359847 - 11502 leaves 348345 free
    // blocks.
    EXPECT_EQ(TrackFree(inv), c.capacity - c.session2);
    EXPECT_EQ(rec.Read(c.session2 - 1, 1).sense, kOutOfRange) << "the gap holds no data";

    ASSERT_TRUE(rec.Write(c.session2, 50, 0x33).good());
    // This must come before the session is closed, since function 2 looks at the page in force to
    // decide whether another session may follow.
    ASSERT_TRUE(rec.WriteParameters(false).good());
    ASSERT_TRUE(rec.Close(1, 0xFF).good());
    ASSERT_TRUE(rec.Close(c.finalise, 0).good());
    di = rec.DiscInfo();
    EXPECT_EQ(DiscStatus(di), 2);
    EXPECT_EQ(SessionState(di), 3);
    // Still two, as finalising opens no further session. For the same reason the invisible track
    // is gone below.
    EXPECT_EQ(di.data[4], 2);
    EXPECT_EQ(rec.TrackInfo(255).sense, kInvalidField);
    EXPECT_EQ(rec.Write(c.session2 + 50, 1).sense, kNotAtNwa);

    // Status, session count, track start and data must now come from what was kept on disk.
    rec.Reopen();
    di = rec.DiscInfo();
    EXPECT_EQ(DiscStatus(di), 2);
    EXPECT_EQ(di.data[4], 2);
    Answer r = rec.Read(c.session2, 1);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.data[1], 0x33);
    EXPECT_EQ(TrackStart(rec.TrackInfo(2)), c.session2);
}

// Second sessions: CD behind a 6750 block lead-out, a 4500 block lead-in and a
// 150 block pregap; DVD-R behind a 32 MiB border; DVD+R behind a 30 MiB closure.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SequentialMedia,
    ::testing::Values(SequentialCase{"cd-r", 0x0009, false, 359847, 102, 102 + 11400, 2},
                      SequentialCase{"cd-rw", 0x000A, true, 359847, 102, 102 + 11400, 2},
                      SequentialCase{"dvd-r", 0x0011, false, 2295104, 100, 112 + 16384, 2},
                      SequentialCase{"dvd-rw", 0x0014, true, 2295104, 100, 112 + 16384, 2},
                      SequentialCase{"dvd+r", 0x001B, false, 2295104, 100, 112 + 15360, 6},
                      SequentialCase{"dvd+r-dl", 0x002B, false, 4173824, 100, 112 + 15360, 6}),
    [](const auto& info) {
        std::string n = info.param.kind;
        // GoogleTest takes only letters, digits and underscores in these names, and they must
        // differ. Mapping both signs to an underscore would make dvd-r and dvd+r the same; this
        // way they become dvd_r and dvdPr.
        for (auto& ch : n) ch = (ch == '-' ? '_' : ch == '+' ? 'P' : ch);
        return n;
    });

// The first lead-out takes 6750 blocks, later ones 2250. The second session has 50 blocks and 2 of
// run-out, so the third starts at 11502 + 52 + 2250 + 4500 + 150 = 18454.
TEST(VirtualRecorder, CdThirdSessionFollowsTheShorterLeadOut) {
    Recorder rec("V cd-r");
    ASSERT_TRUE(rec.WriteParameters(true).good());
    ASSERT_TRUE(rec.Write(0, 100).good());
    ASSERT_TRUE(rec.Close(2, 0).good());  // closes the open track with the session
    uint32_t s2 = TrackStart(rec.TrackInfo(255));
    ASSERT_EQ(s2, 11502u);
    ASSERT_TRUE(rec.Write(s2, 50).good());
    ASSERT_TRUE(rec.Close(2, 0).good());
    EXPECT_EQ(TrackStart(rec.TrackInfo(255)), s2 + 52 + 2250 + 4500 + 150);
    EXPECT_EQ(rec.DiscInfo().data[4], 3);
}

TEST(VirtualRecorder, DvdMinusRReservedTrackThenClosedAsTheWriterCloses) {
    Recorder rec("V dvd-r");
    ASSERT_TRUE(rec.WriteParameters(true, false, 0).good());
    // Rounded up to 16 blocks in 32-bit arithmetic this size would wrap to 0, so it must be
    // refused and not taken for an empty reservation.
    EXPECT_EQ(rec.Reserve(0xFFFFFFF8).sense, kOutOfRange);
    // One block more than the 2295104 of the blank disc.
    EXPECT_EQ(rec.Reserve(2295105).sense, kOutOfRange);
    ASSERT_TRUE(rec.Reserve(1000).good());
    Answer t1 = rec.TrackInfo(1);
    // 1000 is no multiple of 16; the next one is 63 * 16 = 1008.
    EXPECT_EQ(TrackSize(t1), 1008u) << "reservations end on an ECC block";
    EXPECT_EQ(t1.data[6] & 0x80, 0x80) << "reserved track";
    EXPECT_EQ(TrackStart(rec.TrackInfo(255)), 1008u);
    ASSERT_TRUE(rec.Write(0, 1000).good());
    // The start is the right one, 1000, but 1000 + 16 passes the end of the reservation at 1008.
    EXPECT_EQ(rec.Write(1000, 16).sense, kOutOfRange) << "past the reservation";
    // sessionCount 0 on a blank disc: tracks 1 and 2, then the session.
    EXPECT_TRUE(rec.Close(1, 1).good());
    // Track 2 has had no data, yet closing it succeeds. It takes no room either: the next session
    // starts at 1008 + 16384 = 17392, counted from the end of track 1.
    EXPECT_TRUE(rec.Close(1, 2).good());
    EXPECT_TRUE(rec.Close(2, 3).good());
    Answer di = rec.DiscInfo();
    EXPECT_EQ(DiscStatus(di), 1);
    EXPECT_EQ(di.data[4], 2);
    EXPECT_EQ(TrackStart(rec.TrackInfo(255)), 1008u + 16384u);
}

TEST(VirtualRecorder, DvdPlusRwIsFormattedBeforeItTakesData) {
    Recorder rec("V dvd+rw");
    EXPECT_EQ(rec.Profile(), 0x001A);
    EXPECT_EQ(DiscStatus(rec.DiscInfo()), 0);
    EXPECT_EQ(rec.Write(0, 16).sense, kIncompatible);
    // A 4-byte header, whose last byte gives the descriptor length of 8, then the block count
    // 0x00230540, which is 2295104, and the format type in the upper six bits of its byte: 0x98 >>
    // 2 is 26h.
    ASSERT_TRUE(rec.Format({0, 0x82, 0, 8, 0x00, 0x23, 0x05, 0x40, 0x98, 0, 0, 0}).good());
    Answer di = rec.DiscInfo();
    EXPECT_EQ(DiscStatus(di), 2);
    // These two bits tell the state of the background format, and 3 means complete.
    EXPECT_EQ(di.data[7] & 3, 3);
    EXPECT_EQ(TrackSize(rec.TrackInfo(1)), 2295104u);
    // Overwrite anywhere, read unwritten blocks as zeros.
    ASSERT_TRUE(rec.Write(5000, 32).good());
    ASSERT_TRUE(rec.Write(16, 1).good());
    ASSERT_TRUE(rec.Write(16, 1, 0x77).good());
    EXPECT_EQ(rec.Read(16, 1).data[1], 0x77);
    // Block 100 lies between the written areas at 16 and 5000. On a formatted disc it reads as
    // zeros, where a sequential disc would refuse the read.
    Answer z = rec.Read(100, 1);
    ASSERT_TRUE(z.good());
    EXPECT_EQ(z.data[1], 0);
    EXPECT_EQ(rec.Write(2295104 - 1, 2).sense, kOutOfRange);
    EXPECT_TRUE(rec.Close(3, 0xFF).good());
    // This medium is overwritten in place and has no blank state to go back to, although it is
    // rewritable.
    EXPECT_EQ(rec.Blank(true).sense, kIncompatible);
    rec.Reopen();
    EXPECT_EQ(DiscStatus(rec.DiscInfo()), 2) << "still formatted";
    EXPECT_EQ(rec.Read(16, 1).data[1], 0x77);
}

TEST(VirtualRecorder, DvdRamIsFormattedAndReformattedWithItsList) {
    Recorder rec("V dvd-ram");
    EXPECT_EQ(rec.Profile(), 0x0012);
    // Unlike the DVD+RW above, this disc takes data without a format first.
    ASSERT_TRUE(rec.Write(0, 32).good());
    // 28 bytes hold a 4-byte header and three 8-byte descriptors. Offset 12 is the second
    // descriptor, the first of those that can be formatted.
    Answer caps = rec.In({0x23, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 28);
    ASSERT_TRUE(caps.good());
    EXPECT_EQ(kv::dev::GetBe32(&caps.data[12]), 2236704u);
    EXPECT_EQ(kv::dev::GetBe32(&caps.data[16]), 0x00000800u) << "type 0, 2048-byte blocks";
    // The list carries the size that the drive offered above: 0x00222120 is 2236704 blocks, with
    // type 0 and a block length of 0x0800.
    ASSERT_TRUE(rec.Format({0, 0x82, 0, 8, 0x00, 0x22, 0x21, 0x20, 0, 0, 0x08, 0}).good());
    EXPECT_EQ(rec.Read(0, 1).data[1], 0) << "a full format erases";
    // Same size, but the type of the DVD+RW format. The fault lies in the parameter list, so the
    // code is 26h and not the 24h of a bad CDB.
    EXPECT_EQ(rec.Format({0, 0x82, 0, 8, 0, 0x22, 0x21, 0x20, 0x98, 0, 0, 0}).sense,
              (SenseCode{0x05, 0x26, 0x00}));
}

// Formatting changes the current profile from 0014h, sequential, to 0013h, restricted overwrite.
// Blanking brings the sequential profile and the empty status back.
TEST(VirtualRecorder, DvdRwQuickFormatTurnsRestrictedOverwriteAndBlankTurnsItBack) {
    Recorder rec("V dvd-rw");
    // Asks for 0x3E8 or 1000 blocks with type 0x54 >> 2, which is 15h, the quick format.
    ASSERT_TRUE(rec.Format({0, 0xA2, 0, 8, 0, 0, 0x03, 0xE8, 0x54, 0, 0, 0x10}).good());
    EXPECT_EQ(rec.Profile(), 0x0013);
    Answer t = rec.TrackInfo(1);
    EXPECT_EQ(TrackNwa(t), 0u);
    ASSERT_TRUE(rec.Write(0, 64).good());
    ASSERT_TRUE(rec.Write(10, 4).good()) << "restricted overwrite rewrites in place";
    // Rewriting blocks 10 to 13 must not move the end of the data, which the first write put at
    // 64.
    EXPECT_EQ(TrackNwa(rec.TrackInfo(1)), 64u);
    EXPECT_EQ(TrackSize(rec.TrackInfo(1)), 64u);
    EXPECT_TRUE(rec.Format({0, 0x82, 0, 8, 0, 0, 0, 0, 0x4C, 0, 0, 0x10}).good()) << "quick grow";
    // Growing the format adds no readable data: block 64 is still the first one not written.
    EXPECT_EQ(rec.Read(64, 1).sense, kOutOfRange);
    ASSERT_TRUE(rec.Blank(true).good());
    EXPECT_EQ(rec.Profile(), 0x0014);
    EXPECT_EQ(DiscStatus(rec.DiscInfo()), 0);
}

TEST(VirtualRecorder, RewritableCdIsBlankedMinimalOrFull) {
    for (bool minimal : {true, false}) {
        Recorder rec("V cd-rw");
        // Without a next session the close below finalises the disc, so blanking has to bring back
        // a disc that takes no more writes.
        ASSERT_TRUE(rec.WriteParameters(false).good());
        ASSERT_TRUE(rec.Write(0, 10).good());
        ASSERT_TRUE(rec.Close(2, 0).good());
        ASSERT_EQ(DiscStatus(rec.DiscInfo()), 2);
        ASSERT_TRUE(rec.Blank(minimal).good());
        Answer di = rec.DiscInfo();
        EXPECT_EQ(DiscStatus(di), 0);
        EXPECT_EQ(TrackFree(rec.TrackInfo(255)), 359847u);
        // Even the minimal blank makes the old blocks unreadable.
        EXPECT_EQ(rec.Read(0, 1).sense, kOutOfRange);
    }
}

TEST(VirtualRecorder, WriteOnceAndPressedMediaRefuseWhatTheyCannotDo) {
    {
        Recorder rec("V cd-r");
        EXPECT_EQ(rec.Blank(true).sense, kIncompatible);
        EXPECT_EQ(rec.Format({0, 0x82, 0, 8, 0, 0, 0, 0, 0x98, 0, 0, 0}).sense, kIncompatible);
    }
    {
        // Declared before the recorder, so it is destroyed after it and the image outlives the
        // device that uses it.
        kvtest::TempDir dir;
        std::string image = dir.WriteSized("disc.iso", 20 * 2048);
        Recorder rec("V dvd-rom " + image);
        EXPECT_EQ(rec.Profile(), 0x0010);
        Answer di = rec.DiscInfo();
        EXPECT_EQ(DiscStatus(di), 2);
        EXPECT_EQ(TrackSize(rec.TrackInfo(1)), 20u);
        Answer r = rec.Read(19, 1);
        ASSERT_TRUE(r.good());
        // The expected byte is worked out from its offset in the image, so a read from the wrong
        // block would show.
        EXPECT_EQ(r.data[5], kvtest::PatternByte(19 * 2048 + 5));
        EXPECT_EQ(rec.Read(20, 1).sense, kOutOfRange);
        // Block 20 is also past the end of the disc, but the kind of medium is what the drive
        // reports.
        EXPECT_EQ(rec.Write(20, 1).sense, kIncompatible);
    }
}

TEST(VirtualRecorder, EmptyTrayAndEjectAnswerMediumNotPresent) {
    Recorder rec("V none");
    // Sense key 2 is not ready and code 3Ah means no medium present. An empty recorder and an
    // ejected disc give the same answer.
    constexpr SenseCode kNoMedium{0x02, 0x3A, 0x00};
    EXPECT_EQ(rec.TestUnitReady().sense, kNoMedium);
    EXPECT_EQ(rec.DiscInfo().sense, kNoMedium);
    EXPECT_EQ(rec.Profile(), 0x0000) << "GET CONFIGURATION answers without a disc";
    EXPECT_TRUE(rec.In({0x12, 0, 0, 0, 36, 0}, 36).good());

    Recorder cd("V cd-r");
    ASSERT_TRUE(cd.TestUnitReady().good());
    // Bit 0 of byte 4 locks the tray, and the same command with 0 unlocks it. The refused eject in
    // between must leave the disc in.
    ASSERT_TRUE(cd.None({0x1E, 0, 0, 0, 1, 0}).good());
    EXPECT_EQ(cd.None({0x1B, 0, 0, 0, 0x02, 0}).sense, (SenseCode{0x05, 0x53, 0x02}))
        << "a locked tray stays shut";
    ASSERT_TRUE(cd.None({0x1E, 0, 0, 0, 0, 0}).good());
    ASSERT_TRUE(cd.None({0x1B, 0, 0, 0, 0x02, 0}).good());
    EXPECT_EQ(cd.TestUnitReady().sense, kNoMedium);
    EXPECT_EQ(cd.Profile(), 0x0000);
    ASSERT_TRUE(cd.None({0x1B, 0, 0, 0, 0x03, 0}).good());
    EXPECT_TRUE(cd.TestUnitReady().good());
    // Loading brings back the same CD-R that was ejected, so its profile is current again.
    EXPECT_EQ(cd.Profile(), 0x0009);
}

TEST(VirtualRecorder, UnknownCommandsAreInvalidOperationCodes) {
    Recorder rec("V cd-r");
    for (uint8_t op : {0x01, 0x5E, 0xA8, 0x2E, 0x4B}) {
        Answer a = rec.None({op, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        // Status 2 is CHECK CONDITION, which tells the host to look at the sense data.
        EXPECT_EQ(a.status, 2);
        EXPECT_EQ(a.sense, (SenseCode{0x05, 0x20, 0x00})) << "opcode " << int(op);
    }
}

// The second argument turns on test writing. Write and close report success as in a real burn, but
// afterwards the disc is blank, the next address is 0 and nothing can be read.
TEST(VirtualRecorder, TestWriteLeavesTheMediumAsItWas) {
    Recorder rec("V cd-r");
    ASSERT_TRUE(rec.WriteParameters(true, true).good());
    ASSERT_TRUE(rec.Write(0, 10).good());
    ASSERT_TRUE(rec.Close(2, 0).good());
    EXPECT_EQ(DiscStatus(rec.DiscInfo()), 0);
    EXPECT_EQ(TrackNwa(rec.TrackInfo(255)), 0u);
    EXPECT_EQ(rec.Read(0, 1).sense, kOutOfRange);
}

TEST(VirtualRecorder, BackingFileHoldsBlocksAtTheirOffsetAndZerosStayHoles) {
    Recorder rec("V dvd+rw");
    ASSERT_TRUE(rec.Format({0, 0x82, 0, 8, 0x00, 0x23, 0x05, 0x40, 0x98, 0, 0, 0}).good());
    ASSERT_TRUE(rec.Write(3, 1, 0x42).good());
    // Overwrite 64 MiB with zeros as the full erase does.
    for (uint32_t lba = 0; lba < 32768; lba += 32) ASSERT_TRUE(rec.Write(lba + 4, 32, 0).good());
    // The zeros start at block 4 to spare block 3. The last of the 1024 writes begins at 32740 and
    // ends before 32772, which gives the file size expected below.
    std::string path = rec.device()->backingPath();
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t block[2048];
    ASSERT_EQ(std::fseek(f, 3 * 2048, SEEK_SET), 0);
    ASSERT_EQ(std::fread(block, 1, sizeof(block), f), sizeof(block));
    std::fclose(f);
    EXPECT_EQ(block[1], 0x42);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Holes count in the size, so zero blocks must still extend the file even though they are not
    // stored.
    EXPECT_EQ(st.st_size, (32768 + 4) * 2048);
    // st_blocks counts units of 512 bytes. Stored in full, the zeros would take 64 MiB; the limit
    // of 1 MiB leaves room for the one real block and the file system's own rounding.
    EXPECT_LT(st.st_blocks * 512, 1024 * 1024) << "zero blocks take no space";
}

TEST(VirtualRecorder, EngineQueriesGetTheAnswersOfARealDrive) {
    Recorder rec("V cd-rw");
    // ATIP: bit 7 of byte 6 always, bit 6 for CD-RW; lead-out 79:59:74.
    Answer atip = rec.In({0x43, 2, 4, 0, 0, 0, 0, 0, 30, 0}, 30);
    ASSERT_TRUE(atip.good());
    EXPECT_EQ(atip.data[6], 0xC0);
    EXPECT_EQ(atip.data[12], 79);
    EXPECT_EQ(atip.data[14], 74);
    // Capabilities page with its speeds; page 30h answers.
    Answer caps = rec.ModeSense(0x80 | 0x2A);
    ASSERT_TRUE(caps.good());
    ASSERT_EQ(caps.data[8], 0x2A);
    EXPECT_EQ(caps.data[8 + 4] & 0x80, 0x80);
    EXPECT_EQ(kv::dev::GetBe16(&caps.data[8 + 8]), 7056u);
    EXPECT_TRUE(rec.ModeSense(0x80 | 0x30).good());
    // SET CD SPEED shows in the current write speed.
    ASSERT_TRUE(rec.None({0xBB, 0, 0xFF, 0xFF, 0x06, 0xE4, 0, 0, 0, 0, 0, 0}).good());
    EXPECT_EQ(kv::dev::GetBe16(&rec.ModeSense(0x2A).data[8 + 20]), 1764u);
    // Features the drive has: one feature at a time, as the engine asks.
    for (uint16_t f : {0x002A, 0x003B, 0x002F}) {
        // Request type 2 returns just the feature named in bytes 2 and 3. Its descriptor follows
        // the 8-byte header, with the code at offset 8 and the current flag in bit 0 of byte 10.
        Answer a = rec.In(
            {0x46, 2, static_cast<uint8_t>(f >> 8), static_cast<uint8_t>(f), 0, 0, 0, 0, 112, 0},
            112);
        ASSERT_TRUE(a.good());
        ASSERT_GE(a.data.size(), 13u);
        EXPECT_EQ(kv::dev::GetBe16(&a.data[8]), f);
        EXPECT_EQ(a.data[10] & 1, 0) << "not current with a CD in";
    }
    Answer dvdrw = rec.In({0x46, 2, 0, 0x2F, 0, 0, 0, 0, 112, 0}, 112);
    EXPECT_EQ(dvdrw.data[12] & 0x02, 0x02) << "DVD-RW writing";
    // READ BUFFER CAPACITY and the commands of the writer's set-up.
    Answer buf = rec.In({0x5C, 0, 0, 0, 0, 0, 0, 0, 32, 0}, 32);
    ASSERT_TRUE(buf.good());
    EXPECT_EQ(kv::dev::GetBe32(&buf.data[4]), 2u * 1024 * 1024);
    EXPECT_TRUE(rec.None({0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0}).good());
    std::vector<uint8_t> perf(28, 0);
    EXPECT_TRUE(rec.Out({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, perf).good());
    EXPECT_TRUE(rec.SyncCache().good());
    // DVD time stamp only on DVD-R media.
    std::vector<uint8_t> stamp(22, '0');
    // The same command and bytes go to the DVD-R below and are accepted there, so the refusal
    // comes from the medium and not from the request.
    EXPECT_EQ(rec.Out({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, stamp).sense, kInvalidField);
    Recorder dvd("W dvd-r", 'W');
    EXPECT_TRUE(dvd.Out({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, stamp).good());
    // The reverse case: ATIP belongs to CDs, so a DVD-R refuses the query that the CD-RW answered
    // above.
    EXPECT_EQ(dvd.In({0x43, 2, 4, 0, 0, 0, 0, 0, 30, 0}, 30).sense, kInvalidField);
}

TEST(VirtualRecorder, ModeSelectKeepsTheWriteParametersPage) {
    Recorder rec("V dvd+r");
    ASSERT_TRUE(rec.WriteParameters(true, false, 2).good());
    Answer p = rec.ModeSense(0x05, 512);
    ASSERT_TRUE(p.good());
    EXPECT_EQ(p.data[8], 0x05);
    EXPECT_EQ(p.data[8 + 2] & 0x0F, 2);
    // The top two bits of byte 3 say whether a next session may follow. Both are set by the true
    // in the first argument above.
    EXPECT_EQ(p.data[8 + 3] & 0xC0, 0xC0);
    EXPECT_EQ(kv::dev::GetBe16(&p.data[8 + 14]), 150u);
    // A page the drive does not know is rejected.
    std::vector<uint8_t> bad = {0, 0, 0, 0, 0, 0, 0, 0, 0x0E, 2, 0, 0};
    EXPECT_EQ(rec.Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 12, 0}, bad).sense,
              (SenseCode{0x05, 0x26, 0x00}));
}

TEST(VirtualRecorder, ShortBuffersAreRefusedInsteadOfOverrun) {
    Recorder rec("V dvd-ram");
    std::vector<uint8_t> small(2048);
    // The CDB asks for two blocks, 4096 bytes, but the buffer holds 2048. The drive must refuse
    // the whole command and not transfer one block. The write below is the same case in the other
    // direction.
    Answer a = rec.Send({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, kv::dev::kDataIn, small.data(), 2048);
    EXPECT_EQ(a.sense, kInvalidField);
    a = rec.Send({0x2A, 0, 0, 0, 0, 0, 0, 0, 2, 0}, kv::dev::kDataOut, small.data(), 2048);
    EXPECT_EQ(a.sense, kInvalidField);
    // Answers are cut to the buffer, the rest reported as residual.
    Answer inq = rec.In({0x12, 0, 0, 0, 96, 0}, 16);
    ASSERT_TRUE(inq.good());
    // The CDB allows 96 bytes but the buffer has 16, and the smaller number counts. Unlike a block
    // transfer, an inquiry may be cut short and still succeed.
    EXPECT_EQ(inq.data.size(), 16u);
}

}  // namespace

namespace {

// Damages the state file behind the device's back and reopens it. The recorder falls back on the
// data file and presents its blocks as one closed session, so that nothing written is lost.
TEST(VirtualRecorder, UnreadableStateFileKeepsTheDataAsARecordedSession) {
    kvtest::Recorder rec("V dvd+r");
    ASSERT_TRUE(rec.Write(0, 40, 0x21).good());
    ASSERT_TRUE(rec.SyncCache().good());
    std::string state = rec.device()->backingPath() + ".state";
    // Opening for writing empties the old state. What is put in instead has a disc kind and no
    // sessions or tracks, so the values checked below cannot come from it. No state may be saved
    // again before Reopen reads the file.
    FILE* f = std::fopen(state.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("korvath-virtual-disc 1\nkind blu-ray\n", f);
    std::fclose(f);
    rec.Reopen();
    kvtest::Answer di = rec.DiscInfo();
    EXPECT_EQ(DiscStatus(di), 1) << "one closed session, appendable";
    // The track size has to be found without the state file, and it is the 40 blocks written, not
    // rounded up to an ECC block.
    EXPECT_EQ(TrackSize(rec.TrackInfo(1)), 40u);
    EXPECT_EQ(rec.Read(39, 1).data[1], 0x21);
}

}  // namespace
