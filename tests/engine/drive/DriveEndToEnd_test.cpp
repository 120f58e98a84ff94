// Status queries and recording-control commands end to end: the engine's
// commands against virtual recorders holding each kind of disc, through the
// pass-through transport and through the ASPI library.
#include <gtest/gtest.h>

#include <vector>

#include "engine/drive/CommandExecutor.h"
#include "engine/drive/DriveList.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "tests/engine/drive/FakeDrive.h"
#include "tests/engine/drive/VirtualDrives.h"

namespace {

using kvtest::DevicePtr;
using kvtest::VirtualDrives;

// A virtual recorder V with the configuration given, scanned and selected.
struct Recorder {
    // Callers give only the disc kind and options; the letter V is put in front here. Selection is
    // tried only after a successful scan. The result goes into scanned because a fatal gtest
    // assertion cannot be used in a constructor, so each test has to assert it before it uses the
    // recorder.
    explicit Recorder(const std::string& config, int aspiOnly = 0)
        : drives("V " + config), dev(CreateDeviceContext()) {
        dev->closeAfterCommand = 1;
        dev->underrunProtection = 1;
        scanned = ScanDrives(dev.get(), aspiOnly, nullptr, 0, nullptr) &&
                  SelectDriveByLetter(dev.get(), 'V');
        recorder = kv::dev::FindVirtualRecorder('V');
    }
    // Makes v->field read the engine's device record, while v.recorder and v.scanned are members
    // of this struct.
    DeviceContext* operator->() { return dev.get(); }
    DeviceContext* get() { return dev.get(); }

    // Declared before dev on purpose: members are destroyed in reverse order, so the device record
    // goes away while its virtual drives still exist.
    VirtualDrives drives;
    DevicePtr dev;
    bool scanned = false;
    // The simulated device itself, used to read and clear the command log without going through
    // the engine.
    std::shared_ptr<kv::dev::VirtualRecorder> recorder;
};

// Read-only discs count one session and have neither free blocks nor capacity. Blank writable
// discs have no session and report the same number for both, except DVD-RAM, which counts one
// session although it is writable.
TEST(MediaQueries, BlankDiscsOfEveryKind) {
    const struct {
        const char* kind;
        // media is the code GetMediaType returns, and the same code is the last argument of
        // SetWriteParameters. The rows follow the disc families, not the codes: dvd-rw is 9 and
        // comes before dvd-ram with 6.
        int media, rewritable, writable, sessions, freeBlocks, capacity;
    } cases[] = {
        {"cd-rom", 1, 0, 0, 1, 0, 0},
        {"cd-r", 2, 0, 1, 0, 359847, 359847},
        {"cd-rw", 3, 1, 1, 0, 359847, 359847},
        {"dvd-rom", 4, 0, 0, 1, 0, 0},
        {"dvd-r", 5, 0, 1, 0, 2295104, 2295104},
        {"dvd-rw", 9, 1, 1, 0, 2295104, 2295104},
        {"dvd-ram", 6, 1, 1, 1, 2236704, 2236704},
        {"dvd+rw", 10, 1, 1, 0, 2295104, 2295104},
        {"dvd+r", 11, 0, 1, 0, 2295104, 2295104},
        {"dvd+r-dl", 12, 0, 1, 0, 4173824, 4173824},
        {"none", 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Recorder v(c.kind);
        // A failed scan ends the whole test, while a wrong value below is reported with the disc
        // kind and the loop goes on.
        ASSERT_TRUE(v.scanned);
        EXPECT_EQ(GetMediaType(v.get()), c.media);
        EXPECT_EQ(IsDiscRewritable(v.get()), c.rewritable);
        EXPECT_EQ(IsDiscWritable(v.get()), c.writable);
        EXPECT_EQ(GetSessionCount(v.get()), c.sessions);
        EXPECT_EQ(GetFreeBlocks(v.get()), c.freeBlocks);
        EXPECT_EQ(GetDiscCapacity(v.get()), c.capacity);
    }
}

// Writes `sectors` at the next writable address and closes the track and the
// session; nextSession 0 closes the disc for good.
void RecordSession(DeviceContext* dev, uint32_t sectors, int nextSession) {
    // The write parameters come first because they carry the next-session setting under which the
    // session is closed later. The assertions need a void function, and a failure leaves this
    // helper, not the calling test.
    ASSERT_EQ(SetWriteParameters(dev, 0, 1, nextSession, GetMediaType(dev)), 1);
    // Must come before the write: TrackNextWritable gets nothing but dev, so it depends on what
    // this query stored there. In MMC, 255 stands for the invisible track, the one still to be
    // written.
    ASSERT_EQ(ReadTrackInformation(dev, 255), 1);
    std::vector<uint8_t> data(sectors * 2048, 0x5A);
    ASSERT_EQ(Write10(dev, TrackNextWritable(dev), sectors, data.data(),
                      static_cast<uint32_t>(data.size())),
              1);
    // The 0 asks for a flush that is not immediate, so the data is out of the cache before the
    // track is closed.
    ASSERT_EQ(SynchronizeCache(dev, 0), 1);
    // The second argument chooses what is closed, 1 the track and 0 the session; the third is the
    // immediate flag. The track has to be closed before its session.
    ASSERT_EQ(CloseTrack(dev, 1, 0), 1);
    ASSERT_EQ(CloseTrack(dev, 0, 0), 1);
}

// The first session leaves the disc open for another one, the second does not. After the first,
// 359847 - 11434 = 348413 blocks are left.
TEST(MediaQueries, SessionsOfAWrittenCdR) {
    Recorder v("cd-r");
    ASSERT_TRUE(v.scanned);
    RecordSession(v.get(), 32, 1);
    EXPECT_EQ(GetSessionCount(v.get()), 1);
    EXPECT_EQ(IsDiscWritable(v.get()), 1);
    // 32 written, 2 run-out, the first lead-out, the next lead-in and pregap.
    EXPECT_EQ(GetFreeBlocks(v.get()), 359847 - 32 - 2 - 6750 - 4500 - 150);
    // Just one track has been written; number 2 is the empty track waiting in the open session.
    EXPECT_EQ(GetLastTrackNumber(v.get()), 2);

    RecordSession(v.get(), 16, 0);  // the last session: the disc is finalized
    EXPECT_EQ(GetSessionCount(v.get()), 2);
    EXPECT_EQ(IsDiscWritable(v.get()), 0);
    // Nothing can be appended to a finalized disc, so the free count is 0 however much of it was
    // never written.
    EXPECT_EQ(GetFreeBlocks(v.get()), 0);
}

TEST(MediaQueries, OldDriveWithoutGetConfigurationFallsBackToTheAtip) {
    // The codes must equal those of the plain cd-rw and cd-r. Naming std::pair in the first
    // element lets the compiler deduce the list's type; the second element then converts to it.
    for (auto [kind, media] : {std::pair{"cd-rw noconfig", 3}, {"cd-r noconfig", 2}}) {
        Recorder v(kind);
        ASSERT_TRUE(v.scanned);
        EXPECT_EQ(GetMediaType(v.get()), media) << kind;
    }
}

TEST(Capabilities, ModeSenseWithABlockDescriptor) {
    Recorder v("dvd+rw blockdescriptor");
    ASSERT_TRUE(v.scanned);
    ASSERT_EQ(ReadCapabilities(v.get()), 1);
    // The mask removes the two flag bits above the page code. Finding 0x2A here shows that the
    // page was taken from behind the descriptor and not from a fixed offset of 8.
    EXPECT_EQ(v->capabilities[0] & 0x3F, 0x2A);
    EXPECT_GT(GetMaxWriteSpeed(v.get()), 0);
    EXPECT_EQ(QueryDrive(v.get(), 16), 1) << "DVD+RW write";
    EXPECT_EQ(QueryDrive(v.get(), 22), 1);

    // With the log emptied, entry 0 is the read of the current page and entry 1 the MODE SELECT
    // that writes it back.
    v.recorder->ClearCommandLog();
    ASSERT_EQ(SetWriteParameters(v.get(), 0, 1, 1, 10), 1);
    auto log = v.recorder->CommandLog();
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(log[1].opcode(), 0x55);
    // The 16 bytes are the 8-byte mode header and the 8-byte block descriptor. The page's length
    // field does not count its own first two bytes, hence the 2: a length of 50 gives 68 bytes.
    EXPECT_EQ(log[1].transferLength, 16u + v->writeParameters[1] + 2);
}

// Reads page 05h back from the recorder.
std::vector<uint8_t> CurrentWriteParameters(DeviceContext* dev) {
    // Asks the recorder again instead of looking at dev->writeParameters, so the result is what
    // the drive accepted.
    std::vector<uint8_t> a(512, 0);
    EXPECT_EQ(ModeSense10(dev, a.data(), 512, 0x05, 0), 1);
    // Page 05h follows the 8-byte header directly, or sits at 16 when a block descriptor lies
    // between. The 16 bytes returned reach just far enough for the test's last index, 15.
    size_t at = (a[8] & 0x3F) == 5 ? 8 : 16;
    return std::vector<uint8_t>(a.begin() + at, a.begin() + at + 16);
}

TEST(WriteParametersOnARecorder, PagesAreTakenByTheDrive) {
    const struct {
        const char* kind;
        int testWrite, nextSession, media;
        // In byte2, 0x40 is underrun protection, 0x20 marks the link size as valid, 0x10 is test
        // write and the low digit is the write type: 0x51 = 0x40 + 0x10 + 1. The top two bits of
        // byte3 allow a next session; the cd-r test write has them clear although nextSession is
        // 1.
        uint8_t byte2, byte3, linkSize, packet;
    } cases[] = {
        {"cd-r", 0, 1, 2, 0x41, 0xC4, 0, 0},      {"cd-r", 1, 1, 2, 0x51, 0x04, 0, 0},
        {"dvd-r", 0, 0, 5, 0x60, 0xE5, 16, 16},   {"dvd+r", 0, 0, 11, 0x62, 0x04, 0, 0},
        {"dvd+r-dl", 0, 1, 12, 0x22, 0xC4, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.testWrite ? " test write" : ""));
        Recorder v(c.kind);
        ASSERT_TRUE(v.scanned);
        ASSERT_EQ(SetWriteParameters(v.get(), c.testWrite, 1, c.nextSession, c.media), 1);
        auto page = CurrentWriteParameters(v.get());
        EXPECT_EQ(page[2], c.byte2);
        EXPECT_EQ(page[3], c.byte3);
        // Data block type 8 is Mode 1 with 2048 bytes of user data per block.
        EXPECT_EQ(page[4], 8);
        EXPECT_EQ(page[5], c.linkSize);
        // The packet size is a big-endian number in bytes 10 to 13, so 16 shows up in the last of
        // them.
        EXPECT_EQ(page[13], c.packet);
        EXPECT_EQ(page[15], 150);
    }
}

TEST(RecordingCommandsOnARecorder, TrayLoadEjectAndLock) {
    Recorder v("cd-r");
    ASSERT_TRUE(v.scanned);
    ASSERT_EQ(LockTray(v.get()), 1);
    EXPECT_EQ(EjectTray(v.get(), 0), 1) << "the eject unlocks first";
    EXPECT_EQ(IsDriveReady(v.get()), 0);
    // The additional sense code fills the high byte and its qualifier the low one: 3Ah/00h, medium
    // not present, becomes 0x3A00.
    EXPECT_EQ(v->driveError, 0x3A00);
    EXPECT_EQ(GetMediaType(v.get()), 0);
    EXPECT_EQ(LoadTray(v.get(), 0), 1);
    EXPECT_EQ(IsDriveReady(v.get()), 1);
    EXPECT_EQ(UnlockTray(v.get()), 1);
}

TEST(RecordingCommandsOnARecorder, QuickAndFullBlankOfACdRw) {
    for (int quick : {1, 0}) {
        Recorder v("cd-rw");
        ASSERT_TRUE(v.scanned);
        // Finalizes the disc, so that being writable afterwards can only come from the blanking.
        RecordSession(v.get(), 32, 0);
        ASSERT_EQ(IsDiscWritable(v.get()), 0);
        v.recorder->ClearCommandLog();
        EXPECT_EQ(Blank(v.get(), quick), 1);
        // Bit 0x10 is the immediate flag and is set both times; the low bits give the blanking
        // type, 1 for quick and 0 for full.
        EXPECT_EQ(v.recorder->CommandLog().at(0).cdb[1], quick ? 0x11 : 0x10);
        EXPECT_EQ(IsDiscWritable(v.get()), 1);
        EXPECT_EQ(GetFreeBlocks(v.get()), 359847);
    }
}

TEST(RecordingCommandsOnARecorder, SpeedsAndBufferCapacity) {
    Recorder v("dvd+r");
    ASSERT_TRUE(v.scanned);
    EXPECT_EQ(SetSpeed(v.get(), 0, 0), 1);
    // Zero stands for the fastest speed and is remembered as zero, not as the value sent to the
    // drive.
    EXPECT_EQ(v->writeSpeed, 0);
    EXPECT_GT(GetMaxReadSpeed(v.get()), 0);
    EXPECT_GT(GetCurrentWriteSpeed(v.get()), 0);
    EXPECT_EQ(ReadBufferCapacity(v.get()), 1);
    EXPECT_GT(GetDriveBufferSize(v.get()), 0);
    // An idle drive may well report an empty buffer, so zero is accepted here.
    EXPECT_GE(GetDriveBufferUsed(v.get()), 0);
    EXPECT_EQ(SendOpc(v.get()), 1);
}

TEST(AspiTransport, WritesAndReadsBackThroughTheLibrary) {
    Recorder v("cd-r address=0:2:0", 1);
    ASSERT_TRUE(v.scanned);
    // Guards the point of the test: had the scan chosen the pass-through transport, everything
    // below would pass without touching the library.
    ASSERT_EQ(v->usePassThrough, 0);
    ASSERT_EQ(SetWriteParameters(v.get(), 0, 1, 1, GetMediaType(v.get())), 1);
    std::vector<uint8_t> out(16 * 2048), in(16 * 2048, 0);
    // Gives 1, 8, 15 and so on, wrapping at 256. The read buffer starts as zeros, so it can equal
    // this pattern only if the data came back.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(Write10(v.get(), 0, 16, out.data(), static_cast<uint32_t>(out.size())), 1);
    ASSERT_EQ(SynchronizeCache(v.get(), 0), 1);
    ASSERT_EQ(Read10(v.get(), 0, 16, in.data()), 1);
    EXPECT_EQ(in, out);
    // Blocks 0 to 15 were written, so block 100 must fail and leave an additional sense code
    // behind.
    EXPECT_EQ(Read10(v.get(), 100, 1, in.data()), 0) << "unwritten block";
    EXPECT_NE(v->sense[12], 0);
}

}  // namespace
