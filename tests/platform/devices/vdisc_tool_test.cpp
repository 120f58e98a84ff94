// korvath-vdisc changes the disc a running recorder holds.
#include <gtest/gtest.h>

#include "tests/platform/devices/RecorderFixture.h"

namespace {

using namespace kvtest;

// Runs the tool as a process of its own, so its changes reach the recorder from outside this
// program.
RunResult Vdisc(std::vector<std::string> args) {
    args.insert(args.begin(), BinDir() + "/korvath-vdisc");
    return Run(args);
}

TEST(VdiscTool, CreatesShowsEjectsAndInsertsDiscsOfARunningRecorder) {
    Recorder rec("V cd-r; W dvd-ram");
    ASSERT_TRUE(rec.WriteParameters(true).good());
    ASSERT_TRUE(rec.Write(0, 20).good());
    ASSERT_TRUE(rec.Close(2, 0).good());

    RunResult show = Vdisc({"show"});
    ASSERT_EQ(show.status, 0) << show.out;
    EXPECT_NE(show.out.find("medium: cd-r"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("disc appendable, 2 session(s)"), std::string::npos) << show.out;
    // The 20 written blocks end at 19; the distance from there to 11422 is mostly the lead-out and
    // lead-in between two CD sessions.
    EXPECT_NE(show.out.find("track 2  session 2  start 11422"), std::string::npos) << show.out;

    ASSERT_EQ(Vdisc({"eject"}).status, 0);
    // 1110 is ERROR_MEDIA_CHANGED. The first command after the change uses it up, and only the
    // next one gets the sense for no medium, so the order of these two checks matters.
    EXPECT_EQ(rec.TestUnitReady().sysError, 1110u) << "the disc went under the open handle";
    EXPECT_EQ(rec.TestUnitReady().sense, (kv::dev::SenseCode{0x02, 0x3A, 0x00}));
    ASSERT_EQ(Vdisc({"insert"}).status, 0);
    rec.Open();
    EXPECT_TRUE(rec.TestUnitReady().good());
    // Byte 4 is the low byte of the session count, 2 as before the eject.
    EXPECT_EQ(rec.DiscInfo().data[4], 2) << "the same disc came back";

    TempDir dir;
    std::string image = dir.WriteSized("image.iso", 40 * 2048);
    ASSERT_EQ(Vdisc({"--drive", "V", "replace", "dvd-rom", image}).status, 0);
    rec.Open();
    EXPECT_EQ(rec.Profile(), 0x0010);
    // Block 39 is the last of the 40 in the image; its byte 7 lies at offset 79879.
    Answer r = rec.Read(39, 1);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.data[7], PatternByte(39 * 2048 + 7));

    ASSERT_EQ(Vdisc({"--drive", "W", "create", "dvd+r"}).status, 0);
    RunResult list = Vdisc({"list"});
    EXPECT_NE(list.out.find("W: virtual"), std::string::npos) << list.out;

    EXPECT_NE(Vdisc({"create", "floppy"}).status, 0);
    EXPECT_NE(Vdisc({"create", "cd-r", dir / "missing.iso"}).status, 0);
    EXPECT_NE(Vdisc({"--drive", "Q", "show"}).status, 0);
    EXPECT_EQ(rec.Profile(), 0x0010) << "failed commands leave the disc alone";
}

}  // namespace
