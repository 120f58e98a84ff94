// Faults injected through the configuration, and the command log.
#include "tests/platform/devices/RecorderFixture.h"

namespace {

using kv::dev::SenseCode;
using namespace kvtest;

// The number of failures must equal the count inside the option text, since the test loops over
// this field and then expects success.
struct OpcodeFaultCase {
    const char* option;
    int times;
    uint8_t status;
    SenseCode sense;
};

class OpcodeFaults : public ::testing::TestWithParam<OpcodeFaultCase> {};

// The next N commands of the opcode fail, then the drive answers normally.
TEST_P(OpcodeFaults, AnswerTheNextCommandsOfTheirOpcode) {
    const auto& c = GetParam();
    Recorder rec(std::string("V cd-r ") + c.option);
    for (int i = 0; i < c.times; ++i) {
        // Sent before each write to show that a command of another opcode neither fails nor uses
        // up the count.
        EXPECT_TRUE(rec.DiscInfo().good()) << "other opcodes pass";
        Answer a = rec.Write(0, 16);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.sense, c.sense);
    }
    EXPECT_TRUE(rec.Write(0, 16).good());
    // One successful write of 16 blocks at 0 moves the next writable address to 16.
    EXPECT_EQ(TrackNwa(rec.TrackInfo(255)), 16u) << "the failed writes wrote nothing";
}

// The opcode is hexadecimal in either case, 2A or 2a. Busy is a status of its own (0x08) and
// brings no sense, while the other two are check conditions with "not ready" sense.
INSTANTIATE_TEST_SUITE_P(
    Answers, OpcodeFaults,
    ::testing::Values(OpcodeFaultCase{"busy=2A:3", 3, 0x08, {}},
                      OpcodeFaultCase{"longwrite=2a:2", 2, 0x02, {0x02, 0x04, 0x08}},
                      OpcodeFaultCase{"formatting=2A:1", 1, 0x02, {0x02, 0x04, 0x04}}));

// The sense code depends on the command: 04/04 for a format, 04/07 for a blank or close, 04/08 for
// a long write such as a cache flush.
struct ProgressCase {
    const char* kind;
    uint8_t opcode;
    SenseCode progress;
};

class InProgress : public ::testing::TestWithParam<ProgressCase> {};

// Immediate commands stay in progress for N polls; INQUIRY is answered meanwhile.
TEST_P(InProgress, ImmediateCommandsStayInProgressForTheirPolls) {
    const auto& c = GetParam();
    char option[32];
    // For opcode 0x5B this gives "inprogress=5B:3", that is, three polls.
    std::snprintf(option, sizeof(option), "inprogress=%02X:3", c.opcode);
    Recorder rec(std::string("V ") + c.kind + " " + option);
    // Called twice, first without and then with the immediate bit, so each command has to be
    // repeatable on the same disc.
    auto start = [&](bool immediate) {
        switch (c.opcode) {
            case 0x04:
                // The flag byte is 0x80 (options valid), with 0x02 added for immediate. The
                // descriptor asks for 0x230540 = 2295104 blocks, and 0x98 is format type 26h
                // shifted left by two, the DVD+RW full format.
                return rec.Format({0, static_cast<uint8_t>(immediate ? 0x82 : 0x80), 0, 8, 0x00,
                                   0x23, 0x05, 0x40, 0x98, 0, 0, 0});
            case 0xA1:
                return rec.Blank(true, immediate);
            case 0x5B:
                // A close needs a track with data in it, so every call first writes 16 blocks at
                // the address that is writable by then.
                EXPECT_TRUE(rec.Write(TrackNwa(rec.TrackInfo(255)), 16).good());
                return rec.Close(1, 0xFF, immediate);
            default:
                return rec.SyncCache(immediate);
        }
    };
    ASSERT_TRUE(start(false).good());
    EXPECT_TRUE(rec.DiscInfo().good()) << "without the immediate bit the command is done";
    ASSERT_TRUE(start(true).good());
    for (int i = 0; i < 3; ++i) {
        // INQUIRY is no poll: three of them go between the three failing commands without
        // shortening the progress.
        EXPECT_TRUE(rec.In({0x12, 0, 0, 0, 36, 0}, 36).good());
        Answer a = rec.In({0x51, 0, 0, 0, 0, 0, 0, 0, 42, 0}, 42);
        EXPECT_EQ(a.sense, c.progress) << "poll " << i;
        ASSERT_GE(a.senseBytes.size(), 18u);
        // Bit 7 declares the sense-key specific bytes valid, which is where the progress value is
        // carried.
        EXPECT_EQ(a.senseBytes[15], 0x80) << "progress indication";
    }
    EXPECT_TRUE(rec.DiscInfo().good());
    EXPECT_TRUE(rec.TestUnitReady().good());
}

INSTANTIATE_TEST_SUITE_P(Commands, InProgress,
                         ::testing::Values(ProgressCase{"dvd+rw", 0x04, {0x02, 0x04, 0x04}},
                                           ProgressCase{"cd-rw", 0xA1, {0x02, 0x04, 0x07}},
                                           ProgressCase{"dvd-r", 0x5B, {0x02, 0x04, 0x07}},
                                           ProgressCase{"cd-r", 0x35, {0x02, 0x04, 0x08}}));

TEST(Faults, MediumErrorOnTheWriteThatCoversTheBlock) {
    Recorder rec("V dvd-ram mediumerror=100");
    // Blocks 64 to 95 stop short of the bad block 100, the next write covers 96 to 127, and the
    // last one starts just behind it at 101.
    ASSERT_TRUE(rec.Write(64, 32).good());
    Answer a = rec.Write(96, 32);
    EXPECT_EQ(a.sense, (SenseCode{0x03, 0x0C, 0x00}));
    ASSERT_GE(a.senseBytes.size(), 7u);
    // 0x70 is the fixed sense format and 0x80 the valid bit; bytes 3 to 6 then name the failing
    // block, not the start of the write.
    EXPECT_EQ(a.senseBytes[0], 0xF0) << "valid information field";
    EXPECT_EQ(kv::dev::GetBe32(&a.senseBytes[3]), 100u);
    EXPECT_EQ(rec.Write(96, 32).sense, (SenseCode{0x03, 0x0C, 0x00})) << "the spot stays bad";
    EXPECT_TRUE(rec.Write(101, 32).good());
}

// The write succeeds; only the named block reads back other than written, and
// every write over it stores it altered again.
TEST(Faults, CorruptStoresTheBlockAlteredWithoutSaying) {
    Recorder rec("V dvd-ram corrupt=100");
    // The second pass shows that the alteration is applied to the new data and does not cancel
    // itself on a rewrite.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(rec.Write(96, 8).good()) << pass;
        Answer a = rec.Read(96, 8);
        ASSERT_TRUE(a.good());
        ASSERT_EQ(a.data.size(), 8u * 2048);
        for (uint32_t b = 0; b < 8; ++b) {
            std::vector<uint8_t> written(2048, 0x5A);
            if (b == 0) written[0] = 96;  // the fixture marks a write's first block
            const bool same = std::equal(written.begin(), written.end(), a.data.begin() + b * 2048);
            // Block 96 + 4 = 100 is the only one that may differ.
            EXPECT_EQ(same, b != 4) << "block " << 96 + b << ", pass " << pass;
        }
    }
}

TEST(Faults, UnitAttentionOnceButNotForInquiry) {
    Recorder rec("V cd-r unitattention");
    // INQUIRY has to come first: it must neither report the unit attention nor clear it for the
    // command after it.
    EXPECT_TRUE(rec.In({0x12, 0, 0, 0, 36, 0}, 36).good());
    EXPECT_EQ(rec.TestUnitReady().sense, (SenseCode{0x06, 0x29, 0x00}));
    EXPECT_TRUE(rec.TestUnitReady().good());
}

TEST(Faults, MediaChangedFailsOneSendWithoutExecutingIt) {
    Recorder rec("V cd-r mediachanged");
    Answer a = rec.Write(0, 1);
    EXPECT_EQ(a.sysError, 1110u);
    EXPECT_TRUE(rec.Write(0, 1).good()) << "sent again it goes through";
    // Taken before TrackInfo below, which would add an entry. The failed send is logged as well,
    // hence two entries for one block written.
    auto log = rec.device()->CommandLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].sysError, 1110u);
    EXPECT_EQ(TrackNwa(rec.TrackInfo(255)), 1u);
}

TEST(Faults, OldDriveRejectsGetConfigurationButGivesAtip) {
    Recorder rec("V cd-rw noconfig");
    Answer a = rec.In({0x46, 2, 0, 0, 0, 0, 0, 0, 112, 0}, 112);
    // Invalid command operation code, the answer of a drive that does not know GET CONFIGURATION.
    EXPECT_EQ(a.sense, (SenseCode{0x05, 0x20, 0x00}));
    Answer atip = rec.In({0x43, 2, 4, 0, 0, 0, 0, 0, 30, 0}, 30);
    ASSERT_TRUE(atip.good());
    // Bit 6 of this ATIP byte marks a rewritable disc, and bit 7 is set in any ATIP.
    EXPECT_EQ(atip.data[6], 0xC0);
}

TEST(Faults, ModeSenseBlockDescriptorAndMissingPage30) {
    Recorder rec("V dvd+rw blockdescriptor nopage30");
    Answer caps = rec.ModeSense(0x2A);
    ASSERT_TRUE(caps.good());
    // The 8-byte mode header gives the descriptor's length here, so the page moves from offset 8
    // to 16.
    EXPECT_EQ(kv::dev::GetBe16(&caps.data[6]), 8u);
    EXPECT_EQ(caps.data[16], 0x2A);
    Answer wp = rec.ModeSense(0x05, 512);
    EXPECT_EQ(wp.data[16], 0x05);
    // The mode data length leaves out its own two bytes: header and descriptor 16, page 52,
    // together 68, gives 66.
    EXPECT_EQ(kv::dev::GetBe16(&wp.data[0]), 16u + 52u - 2u);
    // Disable block descriptors: the page follows the header.
    Answer dbd = rec.In({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 128, 0}, 128);
    EXPECT_EQ(dbd.data[8], 0x2A);
    EXPECT_EQ(rec.ModeSense(0x30).sense, (SenseCode{0x05, 0x24, 0x00}));
    // The write parameters still go back with the descriptor in place.
    EXPECT_TRUE(rec.WriteParameters(true, false, 2).good());
    // The top two bits of byte 3 are the multi-session field; reading them back shows that the
    // page was stored from behind the descriptor.
    EXPECT_EQ(rec.ModeSense(0x05, 512).data[16 + 3] & 0xC0, 0xC0);
}

// A CD-ROM drive: it reads the disc, and says nowhere that it could write one.
TEST(Faults, ReadOnlyDriveReadsButOffersNoWriting) {
    Recorder rec("V cd-rw readonly");
    EXPECT_EQ(rec.Profile(), 0x0008) << "a CD-RW reads as a CD-ROM";
    Answer caps = rec.ModeSense(0x2A);
    ASSERT_TRUE(caps.good());
    EXPECT_EQ(caps.data[8], 0x2A);
    EXPECT_EQ(caps.data[8 + 3], 0) << "no write bits";
    EXPECT_EQ(caps.data[8 + 4] & 0x80, 0) << "no underrun protection";
    EXPECT_EQ(kv::dev::GetBe16(&caps.data[8 + 18]), 0u) << "no write speed";
    for (uint8_t page : {0x05, 0x30})
        EXPECT_EQ(rec.ModeSense(page).sense, (SenseCode{0x05, 0x24, 0x00})) << int(page);

    // All features: the profile list holds BD-ROM, DVD-ROM and CD-ROM, and no
    // writing feature (0020h to 003Fh, BD Write 0041h) is listed.
    Answer config = rec.In({0x46, 0, 0, 0, 0, 0, 0, 0x04, 0, 0}, 1024);
    ASSERT_TRUE(config.good());
    // The length field does not count its own four bytes.
    size_t end = 4 + kv::dev::GetBe32(&config.data[0]);
    ASSERT_GE(end, 12u);
    EXPECT_EQ(kv::dev::GetBe16(&config.data[8]), 0x0000u);
    ASSERT_EQ(config.data[11], 12) << "three profiles";
    EXPECT_EQ(kv::dev::GetBe16(&config.data[12]), 0x0040u);
    EXPECT_EQ(kv::dev::GetBe16(&config.data[16]), 0x0010u);
    EXPECT_EQ(kv::dev::GetBe16(&config.data[20]), 0x0008u);
    EXPECT_EQ(config.data[22] & 1, 1) << "CD-ROM current";
    // Each feature has a 4-byte header whose last byte gives the length that follows: the profile
    // list at 8 holds 12 bytes, so the next feature starts at 24.
    for (size_t i = 8; i + 4 <= end; i += 4u + config.data[i + 3]) {
        const unsigned code = kv::dev::GetBe16(&config.data[i]);
        EXPECT_TRUE(code < 0x0020u || code == 0x0040u) << std::hex << code;
    }

    // The writing commands are unknown to this drive, which differs from a refusal because of the
    // disc.
    const SenseCode invalidOpcode{0x05, 0x20, 0x00};
    EXPECT_EQ(rec.Write(0, 16).sense, invalidOpcode);
    EXPECT_EQ(rec.Blank(true, false).sense, invalidOpcode);
    EXPECT_EQ(rec.Close(2, 0).sense, invalidOpcode);
    EXPECT_TRUE(rec.DiscInfo().good());
}

TEST(Faults, AddressOrNone) {
    {
        // The inner scope ends this recorder before the next one is configured on the same letter.
        Recorder rec("V cd-r noaddress");
        kv::dev::DeviceHandle* h = kv::dev::OpenDevice("\\\\.\\V:");
        kv::dev::ScsiAddress a{};
        // 50 is ERROR_NOT_SUPPORTED: the handle is good, but the drive has no address to give.
        EXPECT_EQ(kv::dev::GetScsiAddress(h, &a), 50u);
        kv::dev::CloseDevice(h);
    }
    Recorder rec("V cd-r address=2:3:1");
    kv::dev::DeviceHandle* h = kv::dev::OpenDevice("\\\\.\\V:");
    kv::dev::ScsiAddress a{};
    ASSERT_EQ(kv::dev::GetScsiAddress(h, &a), 0u);
    // The size in bytes of the address structure itself; the option's three numbers are port,
    // target and unit.
    EXPECT_EQ(a.length, 8u);
    EXPECT_EQ(a.portNumber, 2);
    EXPECT_EQ(a.targetId, 3);
    EXPECT_EQ(a.lun, 1);
    kv::dev::CloseDevice(h);
}

TEST(Faults, SetThroughTheTestInterfaceToo) {
    Recorder rec("V cd-r");
    kv::dev::FaultPlan plan;
    ASSERT_TRUE(kv::dev::ParseFaultOption("busy=00:1", &plan));
    // Takes effect on the recorder already running, without a new configuration.
    rec.device()->SetFaults(plan);
    EXPECT_EQ(rec.TestUnitReady().status, 0x08);
    EXPECT_TRUE(rec.TestUnitReady().good());
    // Refused are a missing or empty count, an opcode that is not hexadecimal or exceeds one byte,
    // a missing or non-numeric block, a value where none is taken, and an unknown word.
    for (const char* bad : {"busy=2A", "busy=XYZ:1", "busy=2A:", "inprogress=100:1", "mediumerror=",
                            "corrupt=", "corrupt=x", "unitattention=1", "frobnicate"}) {
        EXPECT_FALSE(kv::dev::ParseFaultOption(bad, &plan)) << bad;
    }
}

TEST(CommandLog, RecordsWhatTheDeviceReceivedAndAnswered) {
    Recorder rec("V cd-r");
    // Cleared so that the indices below start with the first command sent here.
    rec.device()->ClearCommandLog();
    rec.TestUnitReady();
    rec.Write(5, 1);
    rec.DiscInfo();
    auto log = rec.device()->CommandLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].opcode(), 0x00);
    EXPECT_EQ(log[1].opcode(), 0x2A);
    EXPECT_EQ(log[1].cdb[5], 5);
    EXPECT_EQ(log[1].direction, kv::dev::kDataOut);
    EXPECT_EQ(log[1].transferLength, 2048u);
    EXPECT_EQ(log[1].status, 2);
    // Block 5 is not the next writable address of a blank CD-R, so the write is refused as an
    // invalid address, and the refusal is logged like a success.
    EXPECT_EQ(log[1].sense, (SenseCode{0x05, 0x21, 0x02}));
    EXPECT_EQ(log[2].opcode(), 0x51);
    EXPECT_EQ(log[2].status, 0);
}

}  // namespace

namespace {

TEST(Faults, ADiscChangedUnderAnOpenHandleIsReportedOnce) {
    kvtest::Recorder rec("V cd-r");
    ASSERT_TRUE(rec.TestUnitReady().good());
    // Another process (the media tool) puts a new disc in.
    kv::dev::VirtualRecorder other(rec.device()->backingPath(), kv::dev::MediumKind::None);
    // The second recorder shares only the backing file with the first, so rec has to notice the
    // new disc from what is stored there.
    ASSERT_TRUE(other.Insert(kv::dev::MediumKind::CdRw));
    EXPECT_EQ(rec.TestUnitReady().sysError, 1110u);
    EXPECT_TRUE(rec.TestUnitReady().good());
    EXPECT_EQ(rec.Profile(), 0x000A);
    // A blank of the same disc is no change of disc.
    ASSERT_TRUE(rec.Blank(true).good());
    EXPECT_TRUE(rec.TestUnitReady().good());
    other.OpenTray();
    EXPECT_EQ(rec.TestUnitReady().sysError, 1110u);
    EXPECT_EQ(rec.TestUnitReady().sense, (kv::dev::SenseCode{0x02, 0x3A, 0x00}));
    // A handle opened afterwards starts with the disc as it is.
    rec.Open();
    // The new handle gets "no medium" at once; only a handle that was open during the change sees
    // 1110 first.
    EXPECT_EQ(rec.TestUnitReady().sense, (kv::dev::SenseCode{0x02, 0x3A, 0x00}));
}

}  // namespace
