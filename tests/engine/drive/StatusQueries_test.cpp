// Drive and media status queries against a scripted drive: which commands are
// sent, and how their answers are combined.
#include "engine/drive/StatusQueries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "engine/drive/TraceLog.h"
#include "platform/kernel/ByteOrder.h"
#include "tests/engine/drive/FakeDrive.h"
#include "tests/support/TestSupport.h"

namespace {

using kvtest::DevicePtr;

using kvtest::Answer;
using kvtest::FakeReply;
using kvtest::SentCommand;

// A disc as the scripted drive describes it.
struct Disc {
    uint16_t profile = 0x0009;
    bool configurationWorks = true;
    int atipByte6 = -1;  // -1: READ TOC fails
    int bookType = -1;   // READ DVD STRUCTURE's book type; -1: the command fails
    bool discInfoWorks = true;
    // Bits 0 and 1 give the disc status, bits 2 and 3 the state of the last session, bit 4 the
    // erasable flag. 0x05 is status 1 with session state 1; 0x0E is status 2 with session state 3.
    uint8_t discByte2 = 0x00;  // status, last-session state, erasable
    uint8_t sessions = 1;
    uint8_t lastTrack = 1;
    bool trackInfoWorks = true;
    uint32_t trackStart = 0, freeBlocks = 0, trackSize = 0;
    bool fixedPacket = false;
    std::vector<uint8_t> formatCapacities;  // empty: command fails
    uint32_t volumeSize = 0;                // ISO 9660 volume in sectors 16.. (0: none)
};

// Each test gets a fresh device context joined to a scripted drive. The handler reads disc when a
// command arrives, so a field changed between two queries changes the next answer. drive is built
// from dev's pointer, so dev is declared first.
class StatusQueries : public ::testing::Test {
protected:
    DevicePtr dev{CreateDeviceContext()};
    kvtest::FakeDrive drive{dev.get()};
    Disc disc;

    void SetUp() override {
        drive.handler = [this](const SentCommand& c) { return Answer(c); };
    }

    // Picks the answer by operation code. This member hides the helper of the same name, which is
    // why calls to the helper spell out kvtest::.
    FakeReply Answer(const SentCommand& c) {
        const FakeReply illegal = FakeReply::Check(5, 0x20, 0x00);
        switch (c.op()) {
            case 0x46: {
                if (!disc.configurationWorks) return illegal;
                auto a = kvtest::Answer(
                    112, {{6, uint8_t(disc.profile >> 8)}, {7, uint8_t(disc.profile)}});
                return FakeReply::Ok(a);
            }
            case 0x43:
                if (disc.atipByte6 < 0) return illegal;
                return FakeReply::Ok(kvtest::Answer(30, {{6, uint8_t(disc.atipByte6)}}));
            case 0xAD:
                // Byte 7 selects the structure format, and only format 0 is answered. Book type
                // 0xA goes out as 0xA1 in byte 4.
                if (disc.bookType < 0 || c.cdb[7] != 0) return illegal;
                return FakeReply::Ok(
                    kvtest::Answer(8, {{1, 6}, {4, uint8_t(disc.bookType << 4 | 0x01)}}));
            case 0x51:
                if (!disc.discInfoWorks) return illegal;
                return FakeReply::Ok(kvtest::Answer(
                    66, {{2, disc.discByte2}, {4, disc.sessions}, {6, disc.lastTrack}}));
            case 0x52: {
                if (!disc.trackInfoWorks) return illegal;
                // The track number in the command is ignored, so a test that cares which track was
                // asked for checks the sent bytes.
                auto a = kvtest::Answer(96, {{1, 46}, {6, uint8_t(disc.fixedPacket ? 0x10 : 0)}});
                kv::os::PutBe32(&a[8], disc.trackStart);
                kv::os::PutBe32(&a[16], disc.freeBlocks);
                kv::os::PutBe32(&a[24], disc.trackSize);
                return FakeReply::Ok(a);
            }
            case 0x23:
                if (disc.formatCapacities.empty()) return illegal;
                return FakeReply::Ok(disc.formatCapacities);
            case 0x5A:  // write parameters page 05h (other pages: none)
                if ((c.cdb[2] & 0x3F) != 0x05) return illegal;
                // The page follows the 8-byte mode header. Its length byte 0x32 is 50, so 8 + 2 +
                // 50 makes 60 bytes; the header's length is 58 because it leaves out its own two
                // bytes.
                return FakeReply::Ok(kvtest::Answer(60, {{1, 58}, {8, 0x05}, {9, 0x32}}));
            case 0x28: {
                uint32_t lba = kv::os::GetBe32(&c.cdb[2]);
                // Only sector 16, where ISO 9660 puts the primary volume descriptor, can be read;
                // without a volume every read fails.
                if (disc.volumeSize == 0 || lba != 16) return illegal;
                std::vector<uint8_t> pvd(2048, 0);
                pvd[0] = 1;
                memcpy(pvd.data() + 1, "CD001", 5);
                kv::os::PutLe32(&pvd[80], disc.volumeSize);
                return FakeReply::Ok(pvd);
            }
            default:
                // Commands without a script succeed with no data. TEST UNIT READY lands here,
                // which makes the drive look ready in the media type fallbacks.
                return FakeReply::Ok();
        }
    }

    // Searches all commands recorded since drive.sent was last cleared, so a test expecting a
    // command to be absent must clear the list after steps that sent it.
    bool Sent(uint8_t op) const {
        auto o = drive.ops();
        return std::find(o.begin(), o.end(), op) != o.end();
    }
};

TEST_F(StatusQueries, MediaTypeFromTheCurrentProfile) {
    for (auto [profile, media] : {std::pair{0x0013, 8}, {0x0014, 9}, {0x002B, 12}, {0x0040, 18}, {0x0050, 0}}) {
        disc.profile = static_cast<uint16_t>(profile);
        EXPECT_EQ(GetMediaType(dev.get()), media);
        // The drive sends the profile high byte first and the query swaps it in the stored answer:
        // 0x002B arrives as 00 2B and is kept as 2B 00.
        EXPECT_EQ(dev->configuration[6] | dev->configuration[7] << 8, profile)
            << "the profile stays in host order";
    }
}

TEST_F(StatusQueries, NoDiscProfileTriesNoFallback) {
    disc.profile = 0x0000;
    // Profile 0 is a valid answer meaning that no profile is current, unlike a refused command, so
    // the query stops after one GET CONFIGURATION. The fallbacks are for drives that refuse it.
    EXPECT_EQ(GetMediaType(dev.get()), 0);
    EXPECT_EQ(drive.ops(), std::vector<uint8_t>{0x46});
    EXPECT_EQ(drive.sent[0].cdb,
              (std::vector<uint8_t>{0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x00, 0x70, 0}));
}

TEST_F(StatusQueries, MediaTypeFallbacksOfADriveWithoutGetConfiguration) {
    // With GET CONFIGURATION refused, the query works down a chain: ATIP, DVD book type, disc
    // information, then TEST UNIT READY. The book type is unavailable throughout this test, and
    // the steps below take away the other sources in turn.
    disc.configurationWorks = false;
    disc.atipByte6 = 0xC0;
    EXPECT_EQ(GetMediaType(dev.get()), 3);
    const std::vector<uint8_t> atipCdb{0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 30, 0};
    EXPECT_EQ(drive.sent[1].cdb, atipCdb);
    disc.atipByte6 = 0x80;
    EXPECT_EQ(GetMediaType(dev.get()), 2);
    disc.atipByte6 = 0x00;
    EXPECT_EQ(GetMediaType(dev.get()), 1);

    disc.atipByte6 = -1;  // no ATIP: the disc information's erasable bit
    disc.discByte2 = 0x10;
    EXPECT_EQ(GetMediaType(dev.get()), 3);
    disc.discByte2 = 0x00;
    EXPECT_EQ(GetMediaType(dev.get()), 2);

    disc.discInfoWorks = false;  // only TEST UNIT READY is left
    EXPECT_EQ(GetMediaType(dev.get()), 1);
    // Sense 2/3A means not ready, medium not present. Until here TEST UNIT READY succeeded, which
    // gave 1 for a disc of unknown kind.
    drive.handler = [](const SentCommand&) { return FakeReply::Check(2, 0x3A, 0); };
    EXPECT_EQ(GetMediaType(dev.get()), 0);
}

TEST_F(StatusQueries, ADriveWithoutGetConfigurationTellsADvdByItsBookType) {
    disc.configurationWorks = false;
    disc.discByte2 = 0x00;  // what the disc information alone would call a CD-R
    for (auto [book, media] : {std::pair{0xA, 11},
                               {0x2, 5},
                               {0x9, 10},
                               {0xE, 12},
                               {0x1, 6},
                               {0x3, 9},
                               {0x0, 4},
                               {0x5, 2}}) {
        disc.bookType = book;
        EXPECT_EQ(GetMediaType(dev.get()), media) << book;
    }
    // A CD answers with its ATIP first.
    disc.atipByte6 = 0x80;
    // The loop above sent READ DVD STRUCTURE, and Sent would still find it. The book type stays
    // set, so the command would be answered if sent.
    drive.sent.clear();
    EXPECT_EQ(GetMediaType(dev.get()), 2);
    EXPECT_FALSE(Sent(0xAD));
}

TEST_F(StatusQueries, SessionCountLeavesOutAnEmptyOrIncompleteLastSession) {
    disc.sessions = 3;
    // Bits 2 and 3 decide: 0x01 gives session state 0 and 0x05 gives 1, so one session comes off
    // the 3 reported. 0x0E gives state 3, and the full count stands.
    disc.discByte2 = 0x01;  // incomplete disc, last session empty
    EXPECT_EQ(GetSessionCount(dev.get()), 2);
    disc.discByte2 = 0x05;  // last session incomplete
    EXPECT_EQ(GetSessionCount(dev.get()), 2);
    disc.discByte2 = 0x0E;  // finalized: all complete
    EXPECT_EQ(GetSessionCount(dev.get()), 3);
    disc.discInfoWorks = false;
    disc.profile = 0x0012;  // DVD-RAM answers no disc information: one session
    EXPECT_EQ(GetSessionCount(dev.get()), 1);
    disc.profile = 0x0009;
    EXPECT_EQ(GetSessionCount(dev.get()), 0);
}

// Stored answers stay as the drive sent them, and a query that keeps the drive
// handle open for a scan gives back the caller's choice.
TEST_F(StatusQueries, QueriesLeaveStoredAnswersAndTheHandlePolicyAsTheyWere) {
    disc.sessions = 3;
    disc.discByte2 = 0x05;  // last session incomplete
    EXPECT_EQ(GetSessionCount(dev.get()), 2);
    EXPECT_EQ(dev->discInfo[4], 3) << "the disc information as the drive sent it";
    disc.volumeSize = 1000;
    // Both values are tried because a query that put back one fixed value would still pass with
    // that value alone.
    for (int policy : {0, 1}) {
        dev->closeAfterCommand = policy;
        EXPECT_EQ(ReadVolumeSize(dev.get()), 1000);
        EXPECT_EQ(dev->closeAfterCommand, policy);
    }
}

TEST_F(StatusQueries, WritableRules) {
    disc.discByte2 = 0x00;  // blank
    EXPECT_EQ(IsDiscWritable(dev.get()), 1);
    EXPECT_FALSE(Sent(0x52)) << "a blank disc needs no track query";

    drive.sent.clear();
    disc.discByte2 = 0x0E;  // complete disc, complete last session
    EXPECT_EQ(IsDiscWritable(dev.get()), 0);
    EXPECT_FALSE(Sent(0x52));

    disc.discByte2 = 0x03;  // "other" status: the invisible track decides
    // Status 3 settles nothing, so free blocks decide: 1000 makes the disc writable, 0 does not,
    // and neither does a failed track query.
    disc.freeBlocks = 1000;
    EXPECT_EQ(IsDiscWritable(dev.get()), 1);
    EXPECT_EQ(drive.sent.back().cdb[5], 255);
    disc.freeBlocks = 0;
    EXPECT_EQ(IsDiscWritable(dev.get()), 0);
    disc.trackInfoWorks = false;
    EXPECT_EQ(IsDiscWritable(dev.get()), 0);

    // disc still has status 3 and a failing track query, which gave 0 just above, so the 1 for
    // these profiles has to come from the profile. Clearing the list lets the last check cover
    // this loop alone.
    drive.sent.clear();
    for (uint16_t profile : {0x0012, 0x0013, 0x001A}) {
        disc.profile = profile;
        EXPECT_EQ(IsDiscWritable(dev.get()), 1) << profile;
    }
    EXPECT_FALSE(Sent(0x51));
}

TEST_F(StatusQueries, RewritableRules) {
    for (uint16_t profile : {0x0012, 0x0013, 0x0014, 0x001A}) {
        disc.profile = profile;
        EXPECT_EQ(IsDiscRewritable(dev.get()), 1) << profile;
    }
    disc.profile = 0x000A;  // CD-RW: the erasable bit
    disc.discByte2 = 0x10;
    EXPECT_EQ(IsDiscRewritable(dev.get()), 1);
    disc.profile = 0x001B;
    disc.discByte2 = 0x00;
    EXPECT_EQ(IsDiscRewritable(dev.get()), 0);
    disc.discInfoWorks = false;
    EXPECT_EQ(IsDiscRewritable(dev.get()), 0);
}

TEST_F(StatusQueries, FreeBlocksOfABlankCdR) {
    disc.freeBlocks = 359847;
    disc.trackSize = 359847;
    EXPECT_EQ(GetFreeBlocks(dev.get()), 359847);
    disc.trackSize = 0xFFFFFFFF;  // unknown size
    EXPECT_EQ(GetFreeBlocks(dev.get()), 0);
}

TEST_F(StatusQueries, FreeBlocksOfAnAppendableDvdPlusRDisc) {
    disc.profile = 0x001B;
    disc.discByte2 = 0x0D;  // appendable disc, last session complete
    disc.freeBlocks = 2000000;
    disc.trackSize = 2000000;
    EXPECT_EQ(GetFreeBlocks(dev.get()), 2000000);
}

TEST_F(StatusQueries, FreeBlocksOfOverwritableDiscsSubtractTheVolume) {
    disc.profile = 0x001A;  // DVD+RW
    disc.trackSize = 2295104;
    disc.volumeSize = 1000;
    EXPECT_EQ(GetFreeBlocks(dev.get()), 2295104 - 1000);

    disc.profile = 0x0012;  // DVD-RAM without track information: formatted capacity
    disc.trackInfoWorks = false;
    // Byte 3 is the list length, 8 for one descriptor. Its block count is big-endian in bytes 4 to
    // 7, so 0x22 in byte 5 means 0x220000 blocks, and 0x08 in byte 10 makes the block length 2048.
    // Less the volume, 2227224 remain.
    disc.formatCapacities = kvtest::Answer(28, {{3, 8}, {5, 0x22}, {10, 0x08}});
    EXPECT_EQ(GetFreeBlocks(dev.get()), 0x220000 - 1000);

    disc.profile = 0x0013;  // DVD-RW restricted overwrite: capacity minus track size
    disc.trackInfoWorks = true;
    // The volume of 1000 sectors is still there but is not subtracted for this profile: 0x220000 -
    // 0x20000 = 0x200000.
    disc.trackSize = 0x20000;
    EXPECT_EQ(GetFreeBlocks(dev.get()), 0x220000 - 0x20000);
}

TEST_F(StatusQueries, DiscCapacityOfCds) {
    disc.discByte2 = 0x01;
    // Without fixed packets the capacity is the track's start plus its size, 30000 + 329847 =
    // 359847. With them the start is left out, and an unknown size gives 0.
    disc.trackStart = 30000;
    disc.trackSize = 329847;
    EXPECT_EQ(GetDiscCapacity(dev.get()), 359847);
    disc.fixedPacket = true;
    EXPECT_EQ(GetDiscCapacity(dev.get()), 329847);
    disc.trackSize = 0xFFFFFFFF;
    EXPECT_EQ(GetDiscCapacity(dev.get()), 0);
    disc.profile = 0x0010;  // DVD-ROM: no capacity
    EXPECT_EQ(GetDiscCapacity(dev.get()), 0);
}

TEST_F(StatusQueries, DiscCapacityOfABlankDvdPlusRwIsItsTrackSize) {
    disc.profile = 0x001A;
    disc.trackSize = 2295104;
    EXPECT_EQ(GetDiscCapacity(dev.get()), 2295104);
    disc.discByte2 = 0x02;  // written: the formatted capacity
    disc.formatCapacities = kvtest::Answer(28, {{3, 8}, {5, 0x23}, {8, 0x02}, {10, 0x08}});
    EXPECT_EQ(GetDiscCapacity(dev.get()), 0x230000);
}

TEST_F(StatusQueries, FormattedCapacityIgnoresBytesAfterAShortList) {
    // Only the current/maximum descriptor (type 2); the rest of the data buffer
    // held an older answer that looks like a type 0 descriptor.
    memset(dev->data, 0, 28);
    // Bytes 20 to 27 are where a third descriptor would be. The list length of 8 ends the valid
    // data after byte 11; a search running on through the buffer would find 0x7F000000 blocks
    // here.
    dev->data[20] = 0x7F;
    dev->data[26] = 0x08;
    disc.formatCapacities = kvtest::Answer(12, {{3, 8}, {5, 0x10}, {8, 0x02}, {10, 0x08}});
    EXPECT_EQ(GetFormattedCapacity(dev.get()), 0x100000);
}

// ---- capabilities

std::vector<uint8_t> CapabilitiesAnswer(bool blockDescriptor, uint16_t maxRead, uint16_t curRead,
                                        uint16_t maxWrite, uint16_t curWrite) {
    // An 8-byte block descriptor pushes the page from offset 8 to 16. Header byte 7 gives its
    // length, which is how a reader finds the page.
    size_t at = blockDescriptor ? 16 : 8;
    std::vector<uint8_t> a(128, 0);
    a[7] = blockDescriptor ? 8 : 0;
    uint8_t* p = a.data() + at;
    p[0] = 0x2A;
    p[1] = 0x32;
    p[2] = 0x3B;  // CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM read
    p[3] = 0x37;  // CD-R, CD-RW, test write, DVD-R, DVD-RAM write
    kv::os::PutBe16(p + 8, maxRead);
    kv::os::PutBe16(p + 12, 0x0800);  // 2048 KB buffer
    kv::os::PutBe16(p + 14, curRead);
    kv::os::PutBe16(p + 18, maxWrite);
    kv::os::PutBe16(p + 20, curWrite);
    return a;
}

TEST_F(StatusQueries, CapabilitiesBehindABlockDescriptor) {
    bool page30 = true;
    drive.handler = [&](const SentCommand& c) {
        if (c.op() == 0x5A && (c.cdb[2] & 0x3F) == 0x2A) {
            // The top two bits of byte 2 choose default or current values. The two answers carry
            // different speeds, so each stored field shows which one it came from.
            bool defaults = c.cdb[2] & 0x80;
            return FakeReply::Ok(defaults ? CapabilitiesAnswer(true, 8310, 0, 5540, 0)
                                          : CapabilitiesAnswer(true, 5540, 2770, 4155, 1385));
        }
        if (c.op() == 0x5A) return page30 ? FakeReply::Ok() : FakeReply::Check(5, 0x24, 0);
        if (c.op() == 0x46) {
            uint16_t feature = kv::os::GetBe16(&c.cdb[2]);
            if (feature == 0x002A)
                return FakeReply::Ok(kvtest::Answer(112, {{9, 0x2A}, {12, 0x01}}));
            if (feature == 0x002F)
                return FakeReply::Ok(kvtest::Answer(112, {{9, 0x2F}, {12, 0x02}}));
            // The length 4 covers only the rest of the 8-byte header, so no feature descriptor
            // follows and the feature counts as missing.
            return FakeReply::Ok(kvtest::Answer(8, {{3, 4}}));  // header only
        }
        return FakeReply::Ok();
    };
    ASSERT_EQ(ReadCapabilities(dev.get()), 1);
    EXPECT_EQ(dev->capabilities[0], 0x2A);
    EXPECT_EQ(dev->defaultMaxReadSpeed, 8310);
    EXPECT_EQ(dev->defaultMaxWriteSpeed, 5540);
    EXPECT_EQ(dev->maxReadSpeed, 5540);
    EXPECT_EQ(dev->currentReadSpeed, 2770);
    EXPECT_EQ(dev->maxWriteSpeed, 4155);
    EXPECT_EQ(dev->currentWriteSpeed, 1385);
    EXPECT_EQ(dev->capabilities[12] | dev->capabilities[13] << 8, 0x0800) << "host order";

    const struct {
        int code, want;
    } flags[] = {{1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 1},  {7, 1},
                 {8, 0},  {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1},
                 {17, 1}, {18, 0}, {21, 1}, {22, 1}, {0, 0},  {9, 0},  {23, 0}};
    for (auto f : flags) EXPECT_EQ(QueryDrive(dev.get(), f.code), f.want) << f.code;
    EXPECT_EQ(dev->dvdRomRead, 1);
    EXPECT_EQ(CanWriteDiscs(dev.get()), 1);

    // The maximum speeds come from the default values, 8310 and 5540, while
    // GetCurrentMaxWriteSpeed gives the 4155 of the current page.
    EXPECT_EQ(GetMaxReadSpeed(dev.get()), 8310);
    EXPECT_EQ(GetCurrentReadSpeed(dev.get()), 2770);
    EXPECT_EQ(GetMaxWriteSpeed(dev.get()), 5540);
    EXPECT_EQ(GetCurrentMaxWriteSpeed(dev.get()), 4155);
    EXPECT_EQ(GetCurrentWriteSpeed(dev.get()), 1385);

    page30 = false;  // no underrun protection page
    ReadCapabilities(dev.get());
    EXPECT_EQ(QueryDrive(dev.get(), 22), 0);
}

TEST_F(StatusQueries, FeatureAnswersOfAnotherDriveDoNotCount) {
    // The first drive had feature 002Fh; the second answers header only.
    memset(dev->configuration, 0, sizeof(dev->configuration));
    // Left over from the first drive: feature 002Fh with its DVD-RW bit. The new 8-byte answer
    // does not reach bytes 9 and 12, so the query has to go by the answer's length, not by what
    // the buffer holds.
    dev->configuration[9] = 0x2F;
    dev->configuration[12] = 0x02;
    drive.handler = [](const SentCommand& c) {
        if (c.op() == 0x5A && (c.cdb[2] & 0x3F) == 0x2A)
            return FakeReply::Ok(CapabilitiesAnswer(false, 1, 1, 1, 1));
        if (c.op() == 0x46) return FakeReply::Ok(kvtest::Answer(8, {{3, 4}}));
        return FakeReply::Ok();
    };
    ReadCapabilities(dev.get());
    EXPECT_EQ(dev->dvdrwRead, 0);
    EXPECT_EQ(dev->dvdrWrite, 1);  // from the page's own DVD-R bit
    EXPECT_EQ(dev->dvdPlusRwRead, 0);
}

TEST_F(StatusQueries, CapabilitiesThatCannotBeReadKeepTheFlags) {
    // Set beforehand to show that a failed read leaves it alone. CanWriteDiscs still answers 0, so
    // the kept flag is not enough by itself.
    dev->cdrWrite = 1;
    drive.handler = [](const SentCommand&) { return FakeReply::Check(5, 0x24, 0); };
    EXPECT_EQ(ReadCapabilities(dev.get()), 0);
    EXPECT_EQ(dev->cdrWrite, 1);
    EXPECT_EQ(CanWriteDiscs(dev.get()), 0);
}

// The stored configuration answer keeps its current profile in one byte order,
// whichever query read it last: the media-type query or a feature check of
// the capabilities.
TEST_F(StatusQueries, StoredProfileHasOneByteOrderWhicheverQueryRanLast) {
    disc.profile = 0x001A;  // DVD+RW
    drive.handler = [this](const SentCommand& c) {
        if (c.op() == 0x5A && (c.cdb[2] & 0x3F) == 0x2A)
            return FakeReply::Ok(CapabilitiesAnswer(false, 1, 1, 1, 1));
        if (c.op() == 0x46)  // the feature asked for, current, writable
            return FakeReply::Ok(kvtest::Answer(112, {{6, uint8_t(disc.profile >> 8)},
                                                      {7, uint8_t(disc.profile)},
                                                      {8, c.cdb[2]},
                                                      {9, c.cdb[3]},
                                                      {10, 0x01},
                                                      {12, 0x01}}));
        return Answer(c);
    };
    // The capabilities run between two media type queries, so a byte swap done by one and missed
    // or undone by the other would show. 0x001A has to be stored as 1A 00 after each step.
    const struct {
        const char* query;
        std::function<void()> run;
    } queries[] = {
        {"media type", [&] { EXPECT_EQ(GetMediaType(dev.get()), 10); }},
        {"capabilities", [&] { EXPECT_EQ(ReadCapabilities(dev.get()), 1); }},
        {"media type again", [&] { EXPECT_EQ(GetMediaType(dev.get()), 10); }},
    };
    for (const auto& q : queries) {
        q.run();
        EXPECT_EQ(dev->configuration[6] | dev->configuration[7] << 8, disc.profile) << q.query;
    }
    EXPECT_EQ(QueryDrive(dev.get(), kQueryWritesDvdPlusRDl), 1) << "features still recognised";
}

TEST(QueryDriveTraceLog, Codes72And73OpenAndCloseTheDefaultLog) {
    // The home has to be in place before the default log path is used; the last check confirms
    // that the log lands inside it.
    kvtest::IsolatedHome home;
    DevicePtr dev(CreateDeviceContext());
    EXPECT_EQ(QueryDrive(dev.get(), 73), 0) << "no log open";
    EXPECT_EQ(QueryDrive(dev.get(), 72), 1);
    TraceWrite("first\n");
    // Opening again empties the file: the line written before is gone, and only the version header
    // is left once code 73 closes the log.
    EXPECT_EQ(QueryDrive(dev.get(), 72), 1);  // starts anew
    EXPECT_EQ(QueryDrive(dev.get(), 73), 1);
    EXPECT_EQ(kvtest::ReadFile(DefaultTraceLogPath()), "Version : 1.21 (Date: Nov 11 2005) \n");
    EXPECT_EQ(DefaultTraceLogPath().rfind(home.path(), 0), 0u);
}

}  // namespace
