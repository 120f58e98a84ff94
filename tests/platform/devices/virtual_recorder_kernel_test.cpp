// What Linux's SCSI and CD-ROM drivers and the established writers (xorriso,
// growisofs, wodim) ask of a drive beyond what the engine asks, at the CDB
// level: the answers a real drive gives them.
#include "platform/devices/VirtualRecorder.h"
#include "tests/platform/devices/RecorderFixture.h"

namespace {

using kv::dev::GetBe16;
using kv::dev::SenseCode;
using namespace kvtest;

// Sense key 5 is an illegal request and code 24h an invalid field in the CDB: the drive knows the
// command but not one of the values in it.
constexpr SenseCode kInvalidField{0x05, 0x24, 0x00};

// Fetches each page through both commands and compares the bytes behind the headers. Both answers
// must fit whole into 255 bytes: were they cut there, the 8-byte header would leave 247 page bytes
// and the 4-byte one 251, and the comparison would fail.
TEST(KernelCommands, ModeSense6CarriesThePagesOfModeSense10BehindAShortHeader) {
    Recorder rec("V dvd+rw");
    for (uint8_t page : {0x2A, 0x05, 0x3F}) {
        SCOPED_TRACE(page);
        Answer ten = rec.ModeSense(page, 255);
        Answer six = rec.In({0x1A, 0x08, page, 0, 255, 0}, 255);
        ASSERT_TRUE(ten.good());
        ASSERT_TRUE(six.good()) << six.sense;
        ASSERT_GE(six.data.size(), 4u);
        // The length byte does not count itself, so 27 in it would mean a 28-byte answer.
        EXPECT_EQ(six.data[0] + 1u, six.data.size()) << "mode data length";
        EXPECT_EQ(six.data[3], 0) << "no block descriptor";
        EXPECT_EQ(std::vector<uint8_t>(six.data.begin() + 4, six.data.end()),
                  std::vector<uint8_t>(ten.data.begin() + 8, ten.data.end()));
    }
    // The allocation length is one byte: a short answer is cut.
    EXPECT_EQ(rec.In({0x1A, 0, 0x2A, 0, 8, 0}, 8).data.size(), 8u);
}

// Reads the page with MODE SENSE (10), changes one byte, sends it back with MODE SELECT (6) and
// reads it again with the 10-byte command, which shows that both forms work on the same page.
TEST(KernelCommands, ModeSelect6SetsTheWriteParametersPage) {
    Recorder rec("V cd-r");
    Answer ten = rec.ModeSense(0x05, 255);
    ASSERT_TRUE(ten.good());
    std::vector<uint8_t> list{0, 0, 0, 0};
    // Byte 9 of the answer is the page's own length byte, which leaves out the page code and
    // itself, hence the 2 added. The 8-byte header is dropped, as MODE SELECT (6) takes the 4 zero
    // bytes already in the list.
    list.insert(list.end(), ten.data.begin() + 8, ten.data.begin() + 8 + 2 + ten.data[9]);
    list[4 + 2] = 0x12;  // test write, track at once
    Answer sel = rec.Out({0x15, 0x10, 0, 0, static_cast<uint8_t>(list.size()), 0}, list);
    ASSERT_TRUE(sel.good()) << sel.sense;
    EXPECT_EQ(rec.ModeSense(0x05, 255).data[8 + 2], 0x12);
    // A page the drive does not know is refused as in MODE SELECT (10).
    std::vector<uint8_t> bad{0, 0, 0, 0, 0x0E, 2, 0, 0};
    EXPECT_EQ(rec.Out({0x15, 0x10, 0, 0, 8, 0}, bad).sense, (SenseCode{0x05, 0x26, 0x00}));
}

// Polls one recorder through a fixed series of tray moves. An event is reported by the first poll
// after the move and then gone, while the status byte goes on telling the present state.
TEST(KernelCommands, EventStatusTellsEachTrayMoveOnce) {
    Recorder rec("V cd-r");
    // Bit 0 of byte 1 asks for a polled answer. Byte 4 is a mask of event classes, where 0x10 is
    // bit 4, the media class, which comes back as class number 4 in the answer.
    auto media = [&] { return rec.In({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8); };
    auto eject = [&](bool load) {
        // In byte 4, bit 1 moves the tray and bit 0 picks the direction: 3 loads, 2 ejects.
        return rec.None({0x1B, 0, 0, 0, static_cast<uint8_t>(load ? 3 : 2), 0});
    };
    struct Step {
        const char* what;
        int tray;  // -1 no move, 0 eject, 1 load
        // Events are 0 for no change, 2 for new media and 3 for media removed. In the status, bit
        // 0 means the tray is open and bit 1 that a disc is present.
        uint8_t event, status;
    } steps[] = {
        {"a disc that stayed in", -1, 0, 0x02},
        {"the tray opened", 0, 3, 0x01},
        {"told once", -1, 0, 0x01},
        {"the tray closed", 1, 2, 0x02},
        {"told once", -1, 0, 0x02},
    };
    // The steps share one recorder and depend on their order: each "told once" row polls again
    // without a move and expects event 0 with the status unchanged.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.tray >= 0) {
            ASSERT_TRUE(eject(s.tray == 1).good());
        }
        Answer a = media();
        ASSERT_TRUE(a.good()) << a.sense;
        ASSERT_EQ(a.data.size(), 8u);
        // The length leaves out its own two bytes: 8 - 2 = 6.
        EXPECT_EQ(GetBe16(&a.data[0]), 6u);
        EXPECT_EQ(a.data[2], 0x04) << "media class, an event descriptor follows";
        EXPECT_EQ(a.data[3], 0x10) << "classes supported";
        EXPECT_EQ(a.data[4], s.event);
        EXPECT_EQ(a.data[5], s.status);
    }
    // A disc put in from outside (the media tool) is new media too.
    ASSERT_TRUE(rec.device()->Insert(kv::dev::MediumKind::CdRw));
    rec.Open();
    EXPECT_EQ(media().data[4], 2);
    // Classes it does not have: no event available; asynchronous: refused.
    Answer other = rec.In({0x4A, 0x01, 0, 0, 0x02, 0, 0, 0, 8, 0}, 8);
    ASSERT_TRUE(other.good());
    // The top bit says that no event is available, so an unsupported class gets a good status with
    // this mark and not an error.
    EXPECT_EQ(other.data[2], 0x80);
    EXPECT_EQ(rec.In({0x4A, 0x00, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8).sense, kInvalidField);
}

TEST(KernelCommands, InquiryVitalProductData) {
    Recorder rec("V dvd-r");
    Answer pages = rec.In({0x12, 0x01, 0x00, 0, 255, 0}, 255);
    ASSERT_TRUE(pages.good()) << pages.sense;
    // Page 00h lists the supported pages: device type 5, page code 0, a two-byte length of 2, then
    // the codes 00h and 80h. That is why page 83h is refused below.
    EXPECT_EQ(pages.data, (std::vector<uint8_t>{0x05, 0x00, 0, 2, 0x00, 0x80}));
    Answer serial = rec.In({0x12, 0x01, 0x80, 0, 255, 0}, 255);
    ASSERT_TRUE(serial.good());
    EXPECT_EQ(serial.data[1], 0x80);
    EXPECT_EQ(serial.data[3] + 4u, serial.data.size());
    rec.Reopen();
    EXPECT_EQ(rec.In({0x12, 0x01, 0x80, 0, 255, 0}, 255).data, serial.data)
        << "the serial number stays with the recorder";
    EXPECT_EQ(rec.In({0x12, 0x01, 0x83, 0, 255, 0}, 255).sense, kInvalidField);
    EXPECT_EQ(rec.In({0x12, 0x00, 0x80, 0, 255, 0}, 255).sense, kInvalidField)
        << "a page code without EVPD";
}

// Byte 2 of the CDB holds the format in the newer form, the top two bits of the control byte in
// the older one. 0x40 >> 6 is 1, so both commands below ask for format 1 and must get the same
// bytes.
TEST(KernelCommands, ReadTocTakesTheFormatFromTheControlByteToo) {
    Recorder rec("V cd-r");
    ASSERT_TRUE(rec.WriteParameters(true).good());
    ASSERT_TRUE(rec.Write(0, 100).good());
    ASSERT_TRUE(rec.Close(1, 1).good());
    ASSERT_TRUE(rec.Close(2, 0).good());
    Answer byFormat = rec.In({0x43, 0, 0x01, 0, 0, 0, 0, 0, 12, 0}, 12);
    Answer byControl = rec.In({0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0x40}, 12);
    ASSERT_TRUE(byFormat.good());
    ASSERT_TRUE(byControl.good()) << byControl.sense;
    EXPECT_EQ(byControl.data, byFormat.data);
}

// Burns the same 100-block session twice, with the write parameters once allowing a next session
// and once not. The difference shows in the TOC as one more descriptor, point B0h.
TEST(KernelCommands, FullTocTellsWhetherAnotherSessionMayFollow) {
    for (bool next : {true, false}) {
        SCOPED_TRACE(next ? "appendable" : "finalised");
        Recorder rec("V cd-r");
        ASSERT_TRUE(rec.WriteParameters(next).good());
        ASSERT_TRUE(rec.Write(0, 100).good());
        ASSERT_TRUE(rec.Close(1, 1).good());
        ASSERT_TRUE(rec.Close(2, 0).good());
        // Bytes 7 and 8 give the allocation length, 0x0400 or 1024, the same as the buffer.
        Answer toc = rec.In({0x43, 0x02, 0x02, 0, 0, 0, 0, 0x04, 0, 0}, 1024);
        ASSERT_TRUE(toc.good()) << toc.sense;
        EXPECT_EQ(GetBe16(&toc.data[0]) + 2u, toc.data.size());
        EXPECT_EQ(toc.data[2], 1);
        EXPECT_EQ(toc.data[3], 1);
        std::vector<uint8_t> points;
        // Behind the 4-byte header come descriptors of 11 bytes with the point at offset 3. The
        // bound drops an incomplete descriptor at the end.
        for (size_t at = 4; at + 11 <= toc.data.size(); at += 11)
            points.push_back(toc.data[at + 3]);
        std::vector<uint8_t> expected{0xA0, 0xA1, 0xA2, 0x01};
        if (next) expected.push_back(0xB0);
        EXPECT_EQ(points, expected);
        // Track 1 at 00:02:00; the lead-out after its 100 blocks and the run-out.
        EXPECT_EQ(toc.data[4 + 3 * 11 + 8], 0);
        EXPECT_EQ(toc.data[4 + 3 * 11 + 9], 2);
        if (next) {
            const uint8_t* b0 = &toc.data[4 + 4 * 11];
            EXPECT_EQ(b0[1], 0x54) << "ADR 5";
            // Bytes 4 to 6 hold minute, second and frame, and block 0 lies at 00:02:00, which is
            // 150 frames. A next session at block 11502 is therefore told as 02:35:27: 155 * 75 +
            // 27 - 150 = 11502.
            const uint32_t start = (b0[4] * 60 + b0[5]) * 75 + b0[6] - 150;
            EXPECT_EQ(start, TrackStart(rec.TrackInfo(2))) << "the next session's start";
        }
    }
}

TEST(KernelCommands, GetPerformanceReportsTheSpeedsOfTheDisc) {
    Recorder rec("V dvd+r");
    auto performance = [&](uint8_t dataType, uint8_t type, uint8_t descriptors) {
        // The buffer has room for the 8-byte header and four 16-byte descriptors. The descriptor
        // count in the CDB limits the answer on its own, as the request for 0 descriptors below
        // shows.
        return rec.In({0xAC, dataType, 0, 0, 0, 0, 0, 0, 0, descriptors, type, 0}, 8 + 16u * 4);
    };
    Answer write = performance(0x04, 0x00, 4);
    ASSERT_TRUE(write.good()) << write.sense;
    ASSERT_EQ(write.data.size(), 24u);
    // The length leaves out its own four bytes: 24 - 4 = 20, which is one descriptor.
    EXPECT_EQ(kv::dev::GetBe32(&write.data[0]), 20u) << "performance data length";
    EXPECT_EQ(write.data[4], 0x02) << "write performance";
    EXPECT_EQ(kv::dev::GetBe32(&write.data[8 + 12]), kv::dev::kDvdMaxSpeed);
    Answer speeds = performance(0, 0x03, 4);
    ASSERT_TRUE(speeds.good());
    ASSERT_EQ(speeds.data.size(), 24u);
    EXPECT_EQ(kv::dev::GetBe32(&speeds.data[8 + 12]), kv::dev::kDvdMaxSpeed) << "write speed";
    // The descriptor names the last block and not the count, so 2295103 stands for a disc of
    // 2295104 blocks.
    EXPECT_EQ(kv::dev::GetBe32(&speeds.data[8 + 4]) + 1, 2295104u) << "end LBA";
    EXPECT_EQ(performance(0, 0x03, 0).data.size(), 8u) << "no descriptor asked for";
    EXPECT_EQ(performance(0, 0x01, 4).sense, kInvalidField) << "unavailable performance";
}

// A cue sheet entry: CTL/ADR, track, index, data form, SCMS, minute, second, frame.
std::vector<uint8_t> CueEntry(uint8_t track, uint8_t index, uint8_t form, int32_t lba) {
    // Turns a block address into disc time, which starts 150 frames before block 0. Block -150
    // gives 00:00:00, and block 100 gives 250 frames, 00:03:25. An address below -150 would make
    // the frame count negative.
    const int32_t f = lba + 150;
    return {0x41,
            track,
            index,
            form,
            0,
            static_cast<uint8_t>(f / 4500),
            static_cast<uint8_t>(f / 75 % 60),
            static_cast<uint8_t>(f % 75)};
}

// The sheet describes lead-in, pregap, one data track and a lead-out at block 100. The drive must
// take it only after the write type is set to 2, and then wants the blocks in sequence from -150.
TEST(KernelCommands, SessionAtOnceFromItsCueSheet) {
    Recorder rec("V cd-r");
    std::vector<uint8_t> cue;
    for (const auto& e : {CueEntry(0, 0, 0x14, -150), CueEntry(1, 0, 0x10, -150),
                          CueEntry(1, 1, 0x10, 0), CueEntry(0xAA, 1, 0x14, 100)})
        cue.insert(cue.end(), e.begin(), e.end());
    auto sendCue = [&](const std::vector<uint8_t>& c) {
        return rec.Out({0x5D, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(c.size()), 0}, c);
    };
    // Code 2Ch is a command sequence error: the sheet itself is good, as the same bytes are
    // accepted further down.
    EXPECT_EQ(sendCue(cue).sense, (SenseCode{0x05, 0x2C, 0x00})) << "not written at once";
    ASSERT_TRUE(rec.WriteParameters(true, false, 2).good());
    {
        // wodim's page: written at once, raw data block type (0), not used then.
        Answer page = rec.ModeSense(0x05, 255);
        std::vector<uint8_t> list(page.data.begin(), page.data.begin() + 8 + 2 + page.data[9]);
        // MODE SENSE fills in the mode data length here, but the field is reserved in MODE SELECT,
        // so it goes back as zero.
        list[0] = list[1] = 0;
        list[8 + 4] = 0x00;
        EXPECT_TRUE(
            rec.Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(list.size()), 0}, list)
                .good());
        // The block type is still 0 from above, so the write type alone turns the accepted page
        // into a refused one. The refusal must leave the earlier page in force, or the sheet sent
        // below would be out of sequence again.
        list[8 + 2] = 0x01;  // track at once takes the block type as it is
        EXPECT_EQ(
            rec.Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(list.size()), 0}, list)
                .sense,
            (SenseCode{0x05, 0x26, 0x00}));
    }
    std::vector<uint8_t> audio = cue;
    // Byte 3 of an entry is the data form. Entries are 8 bytes long, so these are the pregap and
    // the start of track 1.
    audio[8 + 3] = audio[16 + 3] = 0x01;
    EXPECT_EQ(sendCue(audio).sense, (SenseCode{0x05, 0x26, 0x00})) << "audio is not emulated";
    ASSERT_TRUE(sendCue(cue).good());
    EXPECT_EQ(rec.Write(0, 10).sense, (SenseCode{0x05, 0x21, 0x02})) << "the pregap comes first";
    // The pregap in pieces as xorriso sends it, the last one reaching into the track.
    ASSERT_TRUE(rec.Write(static_cast<uint32_t>(-150), 16, 0).good());
    // Addresses below zero travel as 32-bit two's complement. The pieces join without a gap: -150
    // + 16 = -134, -134 + 128 = -6, and the next 66 blocks fill the last 6 of the pregap and
    // blocks 0 to 59 of the track.
    ASSERT_TRUE(rec.Write(static_cast<uint32_t>(-134), 128, 0).good());
    ASSERT_TRUE(rec.Write(static_cast<uint32_t>(-6), 66).good());
    EXPECT_EQ(DiscStatus(rec.DiscInfo()), 1) << "open until the lead-out";
    // 60 + 40 reaches block 100, where the sheet puts the lead-out. The session is then closed
    // without a close command.
    ASSERT_TRUE(rec.Write(60, 40).good());
    Answer di = rec.DiscInfo();
    EXPECT_EQ(DiscStatus(di), 1) << "appendable: the page allows a next session";
    EXPECT_EQ(SessionState(di), 0) << "the next session is empty";
    ASSERT_TRUE(rec.Read(0, 100).good());
    EXPECT_EQ(rec.Read(0, 1).data[1], 0x5A) << "block 0 holds what was written there";
    EXPECT_EQ(TrackSize(rec.TrackInfo(1)) >= 100u, true);
}

// Asks for the physical format information, structure 0. The answer is a 4-byte header with 17
// bytes behind it, and the length of 19 leaves out its own two bytes.
TEST(KernelCommands, ReadDvdStructureOfEachKind) {
    struct {
        const char* kind;
        // The book type comes from the upper half of its byte. In the layer byte 0x02 marks
        // recordable and 0x04 rewritable media, and 0x20 adds a second layer.
        uint8_t book, layers;
    } cases[] = {
        {"dvd-r", 2, 0x02}, {"dvd+rw", 9, 0x04}, {"dvd+r-dl", 14, 0x22}, {"dvd-ram", 1, 0x04}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Recorder rec(std::string("V ") + c.kind);
        Answer a = rec.In({0xAD, 0, 0, 0, 0, 0, 0, 0x00, 0, 64, 0, 0}, 64);
        ASSERT_TRUE(a.good()) << a.sense;
        ASSERT_EQ(a.data.size(), 21u);
        EXPECT_EQ(GetBe16(&a.data[0]), 19u);
        EXPECT_EQ(a.data[4] >> 4, c.book);
        EXPECT_EQ(a.data[6], c.layers);
        // A zero byte and the three-byte first sector of the data area are read as one number.
        EXPECT_EQ(kv::dev::GetBe32(&a.data[8]), 0x030000u);
    }
    Recorder cd("V cd-r");
    EXPECT_EQ(cd.In({0xAD, 0, 0, 0, 0, 0, 0, 0x00, 0, 64, 0, 0}, 64).sense,
              (SenseCode{0x05, 0x30, 0x02}))
        << "a CD has no DVD structure";
}

TEST(KernelCommands, DataDirectionFollowsTheOperationCode) {
    using kv::dev::VirtualRecorder;
    // A few opcodes for each direction. The last row pairs a write opcode with length 0, since
    // without data there is no direction whatever the opcode says.
    struct {
        uint8_t opcode;
        size_t length;
        uint8_t direction;
    } cases[] = {
        {0x2A, 2048, kv::dev::kDataOut}, {0x55, 60, kv::dev::kDataOut},
        {0x15, 20, kv::dev::kDataOut},   {0x04, 12, kv::dev::kDataOut},
        {0x5D, 40, kv::dev::kDataOut},   {0xB6, 28, kv::dev::kDataOut},
        {0x28, 2048, kv::dev::kDataIn},  {0x1A, 255, kv::dev::kDataIn},
        {0x4A, 8, kv::dev::kDataIn},     {0xAD, 8, kv::dev::kDataIn},
        {0x00, 0, kv::dev::kDataNone},   {0x2A, 0, kv::dev::kDataNone},
    };
    for (const auto& c : cases) {
        // The bytes after the opcode are zero, so the result can depend on opcode and length
        // alone.
        uint8_t cdb[16] = {c.opcode};
        EXPECT_EQ(VirtualRecorder::DataDirectionOf(cdb, c.length), c.direction)
            << std::hex << int(c.opcode);
    }
}

}  // namespace
