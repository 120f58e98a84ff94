// A state file that describes no possible disc is refused, with the file and
// line at fault, and never rebuilt or written over; a new disc replaces it.
#include <gtest/gtest.h>

#include "platform/devices/DiscModel.h"
#include "platform/devices/VirtualRecorder.h"
#include "tests/platform/devices/RecorderFixture.h"

namespace {

using namespace kvtest;
using kv::dev::MediumKind;

std::string State(const std::string& kind, const std::string& tracks) {
    return "korvath-virtual-disc 1\nkind " + kind +
           "\ntray closed\nformatted 0\nfinalised 0\nclosed-sessions 1\nextent 0\nserial 7\n" +
           tracks;
}

TEST(DiscState, AnImpossibleDiscIsRefusedWhereItIsWrong) {
    const struct {
        std::string state;
        const char* where;  // line and reason
    } cases[] = {
        // A burn would have written over the closed track.
        {State("dvd+r", "track 1 0 0 100 1\ntrack 2 50 0 0 0\n"),
         ":10: the track starts inside the closed track before it"},
        {State("dvd-r", "track 1 0 4000 0 0\ntrack 1 3000 0 0 0\n"),
         ":10: the track overlaps the track before it"},
        {State("cd-r", "track 1 0 0 400000 0\n"), ":9: the track runs past the capacity"},
        {State("cd-r", "track 1 0 0 10 0\ntrack 1 100 0 10 0\n"), ":9: an open track that is not"},
        {State("dvd+rw", "track 1 0 0 10 1\n"), ":9: a track on a disc without tracks"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string backing = dir.Write("disc.img", std::string(4096, 'A'));
        const std::string state = dir.Write("disc.img.state", c.state);
        {
            kv::dev::VirtualRecorder rec(backing, MediumKind::CdR);
            EXPECT_FALSE(rec.ok()) << c.where;
            EXPECT_NE(rec.problem().find("disc.img.state" + std::string(c.where)),
                      std::string::npos)
                << rec.problem();
            kv::dev::PassThroughRequest r{};
            r.cdbLength = 6;
            r.direction = kv::dev::kDataNone;
            EXPECT_EQ(rec.Execute(&r), 0u);
            EXPECT_EQ(r.scsiStatus, 2);
            EXPECT_EQ(r.sense[12], 0x44) << "a hardware error: nothing is served";
            EXPECT_FALSE(rec.OpenTray());
        }
        EXPECT_EQ(ReadFile(state), c.state) << "the state file is left as it was";
        EXPECT_EQ(ReadFile(backing), std::string(4096, 'A'));
    }
}

// Text that is no state at all: the disc is made anew from the data, which
// is kept, and the recorder says what it did.
TEST(DiscState, TextThatIsNoStateIsSetAsideAndSaidSo) {
    for (const auto& [text, where] : {std::pair{State("cd-r", "track 1 0 0 x 0\n"),
                                                ":9: a number is missing"},
                                      std::pair{State("dvd-r", "track 1 0 0 10 1\nbanana 3\n"),
                                                ":10: unknown line 'banana'"}}) {
        TempDir dir;
        const std::string backing = dir.Write("disc.img", std::string(4096, 'A'));
        const std::string state = dir.Write("disc.img.state", text);
        kv::dev::VirtualRecorder rec(backing, MediumKind::CdR);
        EXPECT_TRUE(rec.ok());
        EXPECT_NE(rec.note().find("disc.img.state" + std::string(where)), std::string::npos)
            << rec.note();
        EXPECT_NE(rec.note().find("kept as " + state + ".refused"), std::string::npos)
            << rec.note();
        EXPECT_EQ(ReadFile(state + ".refused"), text);
        EXPECT_EQ(rec.Disc().tracks.at(0).written, 2u) << "the data became the disc's session";
    }
}

// Through the device table and the media tool: the problem is reported, and
// putting a new disc in is the way out.
TEST(DiscState, ARefusedStateIsReportedAndANewDiscReplacesIt) {
    TempDir dir;
    const std::string backing = dir / "w.img";
    dir.Write("w.img.state", State("dvd+r", "track 1 0 0 100 1\ntrack 2 50 0 0 0\n"));
    Recorder rec("W dvd+r " + backing, 'W');
    EXPECT_NE(kv::dev::DeviceTableProblems().find("recorder W: " + backing + ".state:10:"),
              std::string::npos)
        << kv::dev::DeviceTableProblems();
    EXPECT_EQ(rec.TestUnitReady().sense, (kv::dev::SenseCode{0x04, 0x44, 0x00}));

    const std::string tool = BinDir() + "/korvath-vdisc";
    RunResult show = kvtest::Run({tool, "--drive", "W", "show"});
    EXPECT_EQ(show.status, 1);
    EXPECT_NE(show.out.find("w.img.state:10: the track starts inside"), std::string::npos)
        << show.out;
    RunResult replaced = kvtest::Run({tool, "--drive", "W", "replace", "dvd+r"});
    EXPECT_EQ(replaced.status, 0) << replaced.out;
    rec.Open();
    EXPECT_TRUE(rec.TestUnitReady().good());
}

}  // namespace
