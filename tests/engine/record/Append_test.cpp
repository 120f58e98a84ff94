// Appending sessions: a second and a third burn with the previous session
// imported list the old files (at their old extents, with no new data sectors)
// and the new ones; each session is read by xorriso and isoinfo at its start.
#include <gtest/gtest.h>

#include <string>

#include "engine/drive/DriveList.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/image/SessionImport.h"
#include "engine/record/Waits.h"
#include "tests/engine/drive/VirtualDrives.h"
#include "tests/engine/record/RecordFixture.h"
#include "tests/support/TestSupport.h"

namespace {

class Append : public ::testing::TestWithParam<const char*> {};

TEST_P(Append, ThreeSessionsEachListingEverything) {
    kvtest::FastWaits fast;
    kvtest::TempDir tmp;
    std::string backing = tmp / "disc.img";
    kvtest::VirtualDrives drives(std::string("V ") + GetParam() + " " + backing);
    kvtest::Records rec;
    ASSERT_EQ(ScanDrives(rec.device, 0, nullptr, 0, nullptr), 1);
    ASSERT_EQ(SelectDriveByLetter(rec.device, 'V'), 1);
    // What the disc should show after each session, cumulatively.
    std::string all = tmp.MakeDir("all");

    for (int session = 1; session <= 3; ++session) {
        std::string src = tmp.MakeDir("new" + std::to_string(session));
        std::string name = "file" + std::to_string(session) + ".bin";
        uint64_t size = 100000 * session + 17;
        tmp.WriteSized("new" + std::to_string(session) + "/" + name, size);
        tmp.WriteSized("all/" + name, size);
        tmp.Write("new" + std::to_string(session) + "/shared/s" + std::to_string(session) + ".txt",
                  "session " + std::to_string(session));
        tmp.Write("all/shared/s" + std::to_string(session) + ".txt",
                  "session " + std::to_string(session));

        ResetCompilation(rec.image);
        SetUdfBridge(rec.image, 0);
        if (session > 1) {
            int imported = ImportSession(rec.image, 0, u"\\");
            EXPECT_GE(imported, 1) << session;
        }
        ASSERT_TRUE(AddFolder(rec.image, "\\", src.c_str(), "*.*", 1, 0));
        PrepareImage(rec.image);
        // Old files keep their extents: only the new data takes sectors.
        uint64_t newSectors = (size + 2047) / 2048 + 1;
        EXPECT_EQ(rec.image->fileSectors, newSectors) << session;

        kvtest::Completion done;
        ASSERT_EQ(BurnToDisc(rec.image, kvtest::Completion::Callback, &done), 1) << session;
        ASSERT_EQ(done.Wait(300), 0) << session;
        WaitForRecording(rec.image);
        const uint32_t start = rec.image->sessionStartLba;
        if (session > 1) {
            EXPECT_GT(start, 0u) << session;
        }

        kvtest::RunResult r =
            kvtest::Run({"/usr/bin/python3", kvtest::Judge(), backing, all, "--readers",
                         "isoinfo,xorriso", "--session", std::to_string(start)});
        EXPECT_EQ(r.status, 0) << GetParam() << " session " << session << " at " << start << "\n"
                               << r.out;
    }
    EXPECT_EQ(ImportSession(rec.image, 0, u"\\") >= 1, true);
}

INSTANTIATE_TEST_SUITE_P(Media, Append,
                         ::testing::Values("cd-r", "dvd-r", "dvd+r", "dvd+rw", "dvd-ram"),
                         kvtest::MediaCaseName);

}  // namespace
