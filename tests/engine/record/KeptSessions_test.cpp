// Appending never destroys what the disc keeps: the earlier sessions of a disc
// recorded in sessions, and the files an imported session brings along. Discs
// are made by another image writer (genisoimage) and put into a virtual
// recorder; every session is judged by the independent readers at its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/drive/DriveList.h"
#include "engine/drive/StatusQueries.h"
#include "engine/image/SessionImport.h"
#include "platform/devices/DiscModel.h"
#include "platform/devices/Media.h"
#include "platform/kernel/ByteOrder.h"
#include "platform/kernel/Text.h"
#include "tests/engine/drive/VirtualDrives.h"
#include "tests/engine/record/RecordFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using kv::dev::DiscState;
using kv::dev::MediumKind;

constexpr uint32_t kBlock = 2048;

// An ISO 9660 image with Joliet of `folder` made by genisoimage for the disc
// block `start` (its file data follows the descriptors and directories).
std::string MakeImage(const kvtest::TempDir& tmp, const std::string& folder, uint32_t start) {
    const std::string image = tmp / (folder + ".iso");
    std::vector<std::string> args{"genisoimage", "-quiet", "-J", "-o", image};
    if (start) args.insert(args.end(), {"-C", "0," + std::to_string(start)});
    args.push_back(tmp / folder);
    kvtest::RunResult r = kvtest::Run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    return image;
}

// Gives the image's volume descriptors the volume space size a multisession
// writer records: every block from the disc's block 0 to the image's end
// (genisoimage counts only the image's own blocks).
void SetVolumeEnd(std::string& image, uint32_t end) {
    for (uint32_t s = 16; s < 32 && (s + 1) * kBlock <= image.size(); ++s) {
        auto* d = reinterpret_cast<uint8_t*>(image.data()) + size_t(s) * kBlock;
        if ((d[0] == 1 || d[0] == 2) && std::memcmp(d + 1, "CD001", 5) == 0) {
            kv::os::PutLe32(d + 80, end);
            kv::os::PutBe32(d + 84, end);
        }
    }
}

void WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) f.open(path, std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A disc of `kind` whose sessions hold the folders given, one closed session
// each, made for the blocks the disc gives them; `finalised` closes the disc.
// Returns each session's start.
std::vector<uint32_t> MakeDisc(const kvtest::TempDir& tmp, const std::string& backing,
                               const std::string& kind, const std::vector<std::string>& folders,
                               bool finalised = false) {
    MediumKind k{};
    EXPECT_TRUE(kv::dev::MediumKindFromName(kind, &k));
    DiscState d = kv::dev::NewDisc(k);
    if (d.overwrite()) {
        // One volume from block 0, on a formatted disc.
        const std::string image = kvtest::ReadFile(MakeImage(tmp, folders.at(0), 0));
        WriteAt(backing, 0, image);
        d = kv::dev::NewDisc(k, static_cast<uint32_t>(image.size() / kBlock));
        d.serial = 7;
        EXPECT_TRUE(kv::dev::SaveDiscState(kv::dev::StatePathFor(backing), d));
        return {0};
    }
    d.serial = 7;
    std::vector<uint32_t> starts;
    for (size_t i = 0; i < folders.size(); ++i) {
        const uint32_t start = d.invisible() ? d.invisible()->start : 0;
        std::string image = kvtest::ReadFile(MakeImage(tmp, folders[i], start));
        const uint32_t blocks = static_cast<uint32_t>(image.size() / kBlock);
        SetVolumeEnd(image, start + blocks);
        WriteAt(backing, uint64_t(start) * kBlock, image);
        kv::dev::ApplyWrite(d, start, blocks);
        const bool last = i + 1 == folders.size();
        EXPECT_TRUE(kv::dev::CloseTrackSession(d, 2, 0, !(last && finalised)).ok());
        starts.push_back(start);
    }
    EXPECT_TRUE(kv::dev::SaveDiscState(kv::dev::StatePathFor(backing), d));
    return starts;
}

// Judges the session at `start` of the disc against `expected` with isoinfo and
// xorriso; "" when they agree.
std::string Judge(const std::string& backing, const std::string& expected, uint32_t start) {
    kvtest::RunResult r =
        kvtest::Run({"/usr/bin/python3", kvtest::Judge(), backing, expected, "--readers",
                     "isoinfo,xorriso", "--session", std::to_string(start)});
    return r.status == 0 ? "" : r.out;
}

// Judges the disc read from its start, as readers without a session option do.
std::string JudgeFromStart(const std::string& backing, const std::string& expected) {
    kvtest::RunResult r = kvtest::Run({"/usr/bin/python3", kvtest::Judge(), backing, expected,
                                       "--readers", "isoinfo,xorriso,bsdtar"});
    return r.status == 0 ? "" : r.out;
}

// One virtual recorder V holding the disc made in `backing`, and the records.
struct Drive {
    kvtest::VirtualDrives drives;
    kvtest::Records rec;
    explicit Drive(const std::string& config) : drives(config) {
        EXPECT_EQ(ScanDrives(rec.device, 0, nullptr, 0, nullptr), 1);
        EXPECT_EQ(SelectDriveByLetter(rec.device, 'V'), 1);
    }
    // Composes `folder` (with the last session imported when asked) and burns
    // it: the completion status, or -2 when the set-up refused.
    int Burn(const std::string& folder, bool import, bool udf = false) {
        ResetCompilation(rec.image);
        SetUdfBridge(rec.image, udf ? 1 : 0);
        if (import) {
            EXPECT_GE(ImportSession(rec.image, 0, u"\\"), 1);
        }
        EXPECT_TRUE(AddFolder(rec.image, "\\", folder.c_str(), "*.*", 1, 0));
        PrepareImage(rec.image);
        kvtest::Completion done;
        if (!BurnToDisc(rec.image, kvtest::Completion::Callback, &done)) return -2;
        const int status = done.Wait(300);
        WaitForRecording(rec.image);
        return status;
    }
    std::string Refusal() const { return kv::os::WideToAnsi(rec.image->refusal); }
};

DiscState State(const std::string& backing) {
    DiscState d;
    EXPECT_TRUE(kv::dev::LoadDiscState(kv::dev::StatePathFor(backing), &d));
    return d;
}

// ---- a sequential DVD-RW that holds sessions

struct SequentialCase {
    int sessions;
    bool import;
};

class SequentialDvdRw : public ::testing::TestWithParam<SequentialCase> {};

TEST_P(SequentialDvdRw, IsAppendedAsTheNextTrack) {
    const SequentialCase c = GetParam();
    kvtest::FastWaits fast;
    kvtest::TempDir tmp;
    const std::string backing = tmp / "disc.img";
    std::vector<std::string> folders;
    for (int s = 1; s <= c.sessions; ++s) {
        const std::string f = "s" + std::to_string(s);
        tmp.Write(f + "/old" + std::to_string(s) + ".txt", "session " + std::to_string(s));
        tmp.WriteSized(f + "/data/big" + std::to_string(s) + ".bin", 300000 + s);
        folders.push_back(f);
    }
    const std::vector<uint32_t> starts = MakeDisc(tmp, backing, "dvd-rw", folders);
    tmp.Write("new/new.txt", "the new session");
    // What the new session lists: the new files, and the last session's with import.
    tmp.Write("want/new.txt", "the new session");
    if (c.import) {
        kvtest::RunResult cp =
            kvtest::Run({"cp", "-r", tmp / (folders.back() + "/."), tmp / "want"});
        ASSERT_EQ(cp.status, 0) << cp.out;
    }

    Drive v("V dvd-rw " + backing);
    ASSERT_EQ(v.Burn(tmp / "new", c.import), 0) << v.Refusal();
    const uint32_t start = v.rec.image->sessionStartLba;

    const DiscState d = State(backing);
    EXPECT_EQ(d.kind, MediumKind::DvdRwSequential) << "not formatted";
    EXPECT_EQ(d.closedSessions, uint32_t(c.sessions + 1));
    EXPECT_GT(start, starts.back());
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(Judge(backing, tmp / folders[i], starts[i]), "") << "session " << i + 1;
    EXPECT_EQ(Judge(backing, tmp / "want", start), "") << "the new session at " << start;

    // The next append imports the new session and finds every file again.
    tmp.Write("third/third.txt", "once more");
    tmp.Write("want/third.txt", "once more");
    ASSERT_EQ(v.Burn(tmp / "third", true), 0) << v.Refusal();
    EXPECT_EQ(Judge(backing, tmp / "want", v.rec.image->sessionStartLba), "");
}

INSTANTIATE_TEST_SUITE_P(Sessions, SequentialDvdRw,
                         ::testing::Values(SequentialCase{1, true}, SequentialCase{1, false},
                                           SequentialCase{2, true}, SequentialCase{2, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.sessions) + "Sessions" +
                                    (info.param.import ? "Imported" : "NotImported");
                         });

TEST(KeptSessions, FinalisedDvdRwIsRefusedUnchanged) {
    kvtest::FastWaits fast;
    kvtest::TempDir tmp;
    const std::string backing = tmp / "disc.img";
    tmp.Write("old/old.txt", "kept");
    MakeDisc(tmp, backing, "dvd-rw", {"old"}, true);
    const std::string before = kvtest::ReadFile(backing);
    const std::string stateBefore = kvtest::ReadFile(kv::dev::StatePathFor(backing));
    tmp.Write("new/new.txt", "new");

    Drive v("V dvd-rw " + backing);
    EXPECT_EQ(v.Burn(tmp / "new", false), -2);
    EXPECT_EQ(v.rec.image->lastError, 1);
    EXPECT_NE(v.Refusal().find("erase it first"), std::string::npos) << v.Refusal();
    EXPECT_TRUE(kvtest::ReadFile(backing) == before) << "the disc changed";
    EXPECT_EQ(kvtest::ReadFile(kv::dev::StatePathFor(backing)), stateBefore);
}

TEST(KeptSessions, BlankDvdRwIsFormattedToRestrictedOverwrite) {
    kvtest::FastWaits fast;
    kvtest::TempDir tmp;
    const std::string backing = tmp / "disc.img";
    tmp.Write("new/new.txt", "new");
    Drive v("V dvd-rw " + backing);
    ASSERT_EQ(v.Burn(tmp / "new", false), 0) << v.Refusal();
    EXPECT_EQ(State(backing).kind, MediumKind::DvdRwRestricted);
    EXPECT_EQ(Judge(backing, tmp / "new", 0), "");
}

// ---- overwritable media: what goes to the disc's start

// The image of `folder` with its files' data moved as `edit` says, as another
// writer may place it: edit(image) changes the bytes in place.
template <class Edit>
void EditDisc(const std::string& backing, Edit edit) {
    std::string disc = kvtest::ReadFile(backing);
    edit(disc);
    WriteAt(backing, 0, disc);
}

// Moves the data of the file recorded at block `from` to block `to`, in every
// directory record (ISO 9660 and Joliet) of the blocks 19 to 63 that names it.
void MoveFileData(std::string& disc, uint32_t from, uint32_t to) {
    auto* b = reinterpret_cast<uint8_t*>(disc.data());
    for (uint32_t s = 19; s < 64; ++s) {
        uint8_t* sector = b + size_t(s) * kBlock;
        for (uint32_t p = 0; p + 34 <= kBlock && sector[p] >= 34; p += sector[p]) {
            if (kv::os::GetLe32(sector + p + 2) != from || (sector[p + 25] & 2)) continue;
            kv::os::PutLe32(sector + p + 2, to);
            kv::os::PutBe32(sector + p + 6, to);
        }
    }
    std::memcpy(b + size_t(to) * kBlock, b + size_t(from) * kBlock, kBlock);
    std::memset(b + size_t(from) * kBlock, 0, kBlock);
}

class Overwritable : public ::testing::TestWithParam<const char*> {
protected:
    kvtest::FastWaits fast;
    kvtest::TempDir tmp;
    std::string backing = tmp / "disc.img";

    // A first session from genisoimage: old.txt's data right after the
    // directories, at block 30.
    void FirstSession() {
        tmp.Write("old/old.txt", "the first session's file");
        MakeDisc(tmp, backing, GetParam(), {"old"});
        tmp.Write("new/new.txt", "the new session");
        tmp.Write("want/old.txt", "the first session's file");
        tmp.Write("want/new.txt", "the new session");
    }
};

TEST_P(Overwritable, TheCopyAtTheStartLeavesKeptFilesAlone) {
    FirstSession();
    Drive v(std::string("V ") + GetParam() + " " + backing);
    // The UDF bridge cannot address the kept file at block 30: refused.
    ASSERT_EQ(v.Burn(tmp / "new", true, true), -2);
    ASSERT_EQ(v.Burn(tmp / "new", true, false), 0) << v.Refusal();
    const uint32_t start = v.rec.image->sessionStartLba;
    EXPECT_GT(start, 30u);
    EXPECT_EQ(JudgeFromStart(backing, tmp / "want"), "");
    EXPECT_EQ(Judge(backing, tmp / "want", start), "");

    // Appended again, the disc still lists both.
    tmp.Write("more/more.txt", "more");
    tmp.Write("want/more.txt", "more");
    ASSERT_EQ(v.Burn(tmp / "more", true, false), 0) << v.Refusal();
    EXPECT_EQ(JudgeFromStart(backing, tmp / "want"), "");
}

// Kept data right behind the old terminator, where the new session's UDF
// recognition sequence must go: refused with the bridge, written without it.
TEST_P(Overwritable, DescriptorsThatNeedAKeptBlockAreRefused) {
    FirstSession();
    EditDisc(backing, [](std::string& disc) { MoveFileData(disc, 30, 19); });
    const std::string before = kvtest::ReadFile(backing);
    Drive v(std::string("V ") + GetParam() + " " + backing);
    EXPECT_EQ(v.Burn(tmp / "new", true, true), -2);
    EXPECT_EQ(v.rec.image->lastError, 1);
    EXPECT_NE(v.Refusal().find("blocks 19 to 19 hold file \"old.txt\""), std::string::npos)
        << v.Refusal();
    EXPECT_TRUE(kvtest::ReadFile(backing) == before) << "the disc changed";

    ASSERT_EQ(v.Burn(tmp / "new", true, false), 0) << v.Refusal();
    EXPECT_EQ(JudgeFromStart(backing, tmp / "want"), "");
}

// Puts a supplementary descriptor that is not Joliet in front of the Joliet one
// (block 17 becomes 18, the terminator moves to 19), recording a volume that
// ends at block `end`.
void InsertShortDescriptor(std::string& disc, uint32_t end) {
    auto* b = reinterpret_cast<uint8_t*>(disc.data());
    std::memmove(b + 18 * kBlock, b + 17 * kBlock, 2 * kBlock);
    std::memcpy(b + 17 * kBlock, b + 16 * kBlock, kBlock);
    b[17 * kBlock] = 2;      // supplementary
    b[17 * kBlock + 6] = 2;  // version 2: an enhanced descriptor, 8-bit names
    kv::os::PutLe32(b + 17 * kBlock + 80, end);
    kv::os::PutBe32(b + 17 * kBlock + 84, end);
}

// Descriptors that disagree about the volume's size: the first supplementary
// one ends it inside the file data the Joliet tree points at. The new session,
// placed behind the size found first, would overwrite the imported file.
TEST_P(Overwritable, ASessionStartInsideKeptDataIsRefused) {
    if (std::string(GetParam()) == "dvd-rw-ro")
        GTEST_SKIP() << "its sessions are placed by the drive's next writable address";
    tmp.WriteSized("old/big.bin", 200 * 2048);
    MakeDisc(tmp, backing, GetParam(), {"old"});
    EditDisc(backing, [](std::string& disc) { InsertShortDescriptor(disc, 64); });
    tmp.Write("new/new.txt", "new");
    const std::string before = kvtest::ReadFile(backing);
    Drive v(std::string("V ") + GetParam() + " " + backing);
    EXPECT_EQ(v.Burn(tmp / "new", true), -2);
    EXPECT_EQ(v.rec.image->lastError, 1);
    EXPECT_NE(v.Refusal().find("hold file \"big.bin\""), std::string::npos) << v.Refusal();
    EXPECT_TRUE(kvtest::ReadFile(backing) == before) << "the disc changed";
}

INSTANTIATE_TEST_SUITE_P(Media, Overwritable, ::testing::Values("dvd+rw", "dvd-ram", "dvd-rw-ro"),
                         kvtest::MediaCaseName);

// ---- an append that does not complete

// The start of the session readers mount: the last complete session of a disc
// recorded in sessions; the disc's start on overwritable media.
uint32_t SessionReadersPick(const std::string& backing) {
    const DiscState d = State(backing);
    if (d.overwrite()) return 0;
    uint32_t start = UINT32_MAX;
    for (const kv::dev::Track& t : d.tracks)
        if (t.session == d.closedSessions) start = std::min(start, t.start);
    return start;
}

// A large file whose reading stops the recording halfway through.
struct AbortingSource {
    ImageContext* target = nullptr;
    bool aborted = false;
    static void Read(FileNode*, uint64_t offset, void* dest, uint32_t* count, void* user) {
        auto* self = static_cast<AbortingSource*>(user);
        std::memset(dest, 7, *count);
        if (offset >= 8 * 1048576 && !self->aborted) {
            self->aborted = true;
            Abort(self->target);
        }
    }
};

class InterruptedAppend : public ::testing::TestWithParam<const char*> {};

TEST_P(InterruptedAppend, LeavesTheEarlierSessionInForce) {
    kvtest::FastWaits fast;
    kvtest::TempDir tmp;
    const std::string backing = tmp / "disc.img";
    tmp.Write("old/old.txt", "the first session");
    tmp.WriteSized("old/data.bin", 150000);
    Drive v(std::string("V ") + GetParam() + " " + backing);
    ASSERT_EQ(v.Burn(tmp / "old", false), 0) << v.Refusal();

    // The append imports the first session and adds a file whose reading is
    // aborted midway.
    ImageContext* image = v.rec.image;
    ResetCompilation(image);
    SetUdfBridge(image, 0);
    SetBufferSize(image, 0x200000);
    ASSERT_GE(ImportSession(image, 0, u"\\"), 1);
    AbortingSource source{image};
    ASSERT_TRUE(AddFileEntry(image, u"\\", imagetest::Record(u"big.bin", 24 * 1048576),
                             AbortingSource::Read, &source));
    PrepareImage(image);
    kvtest::Completion done;
    ASSERT_EQ(BurnToDisc(image, kvtest::Completion::Callback, &done), 1);
    EXPECT_EQ(done.Wait(300), 1);
    WaitForRecording(image);
    ASSERT_TRUE(source.aborted);

    const uint32_t picked = SessionReadersPick(backing);
    EXPECT_EQ(Judge(backing, tmp / "old", picked), "") << "the session at " << picked;
    if (State(backing).overwrite()) {
        EXPECT_EQ(JudgeFromStart(backing, tmp / "old"), "");
    }

    // The next append closes what was left open and lists old and new files.
    tmp.Write("new/new.txt", "the next session");
    kvtest::Run({"cp", "-r", tmp / "old", tmp / "want"});
    tmp.Write("want/new.txt", "the next session");
    ASSERT_EQ(v.Burn(tmp / "new", true), 0) << v.Refusal();
    EXPECT_EQ(Judge(backing, tmp / "want", image->sessionStartLba), "");
    if (State(backing).overwrite()) {
        EXPECT_EQ(JudgeFromStart(backing, tmp / "want"), "");
    } else {
        EXPECT_EQ(SessionReadersPick(backing), image->sessionStartLba);
    }
}

INSTANTIATE_TEST_SUITE_P(Media, InterruptedAppend,
                         ::testing::Values("dvd+r", "dvd-r", "cd-r", "dvd+rw"),
                         kvtest::MediaCaseName);

}  // namespace
