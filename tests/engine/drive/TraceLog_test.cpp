#include "engine/drive/TraceLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/TestSupport.h"

namespace {

const char* kBanner = "Version : 1.21 (Date: Nov 11 2005) \n";

TEST(TraceLog, OpenWritesTheBannerAndReopeningStartsAnew) {
    kvtest::TempDir tmp;
    std::string a = tmp / "a.elg", b = tmp / "b.elg";
    EXPECT_EQ(CloseTraceLog(), 0);
    TraceWrite("dropped %d\n", 1);  // closed: nothing happens

    ASSERT_EQ(OpenTraceLog(a.c_str()), 1);
    TraceWrite("line %d\n", 1);
    ASSERT_EQ(OpenTraceLog(b.c_str()), 1);  // closes a, opens b
    TraceWrite("line %d\n", 2);
    EXPECT_EQ(CloseTraceLog(), 1);
    EXPECT_EQ(CloseTraceLog(), 0);
    EXPECT_EQ(kvtest::ReadFile(a), std::string(kBanner) + "line 1\n");
    EXPECT_EQ(kvtest::ReadFile(b), std::string(kBanner) + "line 2\n");

    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TraceLog, AFileThatCannotBeCreatedLeavesTheLogClosed) {
    kvtest::TempDir tmp;
    ASSERT_EQ(OpenTraceLog((tmp / "x.elg").c_str()), 1);
    EXPECT_EQ(OpenTraceLog((tmp / "no/such/folder.elg").c_str()), 0);
    EXPECT_FALSE(TraceLogOpen());
}

// A link in the last place is refused and what it points to left alone; a
// path that is no regular file is written without being emptied first.
TEST(TraceLog, NeitherFollowsALinkNorEmptiesWhatIsNoFile) {
    kvtest::TempDir tmp;
    const std::string precious = tmp.Write("precious.txt", "keep me");
    const std::string link = tmp / "trace.elg";
    ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
    EXPECT_EQ(OpenTraceLog(link.c_str()), 0);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(TraceLogOpen());
    EXPECT_EQ(kvtest::ReadFile(precious), "keep me");

    // A link to nothing is not followed either: nothing is created behind it.
    const std::string dangling = tmp / "dangling.elg";
    ASSERT_EQ(symlink((tmp / "made.txt").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(OpenTraceLog(dangling.c_str()), 0);
    EXPECT_NE(access((tmp / "made.txt").c_str(), F_OK), 0);

    ASSERT_EQ(OpenTraceLog("/dev/null"), 1) << "a device takes the log as it is";
    TraceLine("thrown away\n");
    CloseTraceLog();
}

TEST(TraceLog, DefaultPathIsInTheUserStateFolder) {
    kvtest::IsolatedHome home;
    EXPECT_EQ(DefaultTraceLogPath(), home.path() + "/state/korvath/vrkt.elg");
    ASSERT_EQ(OpenTraceLog(DefaultTraceLogPath().c_str()), 1);
    CloseTraceLog();
}

}  // namespace
