// The UDF view of appended sessions, judged by the independent readers. Every
// medium kind gets a first session and a second one that imports the first,
// adds a file, replaces one and carries the rest over. Overwritable media (the
// newest session shows at the disc's start) are read from block 0 by every
// reader; on sequential media the new session is read where it starts.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "engine/drive/DriveList.h"
#include "engine/image/SessionImport.h"
#include "platform/kernel/Text.h"
#include "tests/engine/drive/VirtualDrives.h"
#include "tests/engine/record/RecordFixture.h"
#include "tests/support/TestSupport.h"

namespace {

struct Medium {
    const char* kind;
    bool overwritable;  // shows its newest session at the disc's start
};

void PrintTo(const Medium& m, std::ostream* os) {
    *os << m.kind;
}

std::string TestName(const ::testing::TestParamInfo<Medium>& info) {
    std::string n;
    for (char c : std::string(info.param.kind))
        n += c == '+' ? "plus" : c == '-' ? "_" : std::string(1, c);
    return n;
}

class UdfAppend : public kvtest::OnVirtualDisc<Medium> {
protected:
    // Burns the folder `src` (with the UDF bridge when `udf`), after importing
    // the last session when `import`; returns the block the session started at.
    uint32_t Burn(const std::string& src, bool import, int udf = 1) {
        return kvtest::BurnFolderSession(rec_, src, import, udf);
    }

    // Judges the disc against the folder `want`: at `session` with the readers
    // that take a start block, and from block 0 with all of them when the
    // session shows there.
    void Judge(const std::string& want, uint32_t session, bool fromStart, const std::string& what) {
        kvtest::RunResult r =
            kvtest::Run({"/usr/bin/python3", kvtest::Judge(), backing_, want, "--udf", "--readers",
                         "isoinfo,xorriso,udfinfo", "--session", std::to_string(session)});
        EXPECT_EQ(r.status, 0) << what << " at " << session << "\n" << r.out;
        if (!fromStart) return;
        r = kvtest::Run({"/usr/bin/python3", kvtest::Judge(), backing_, want, "--udf"});
        EXPECT_EQ(r.status, 0) << what << " from the disc's start\n" << r.out;
    }
};

TEST_P(UdfAppend, EveryFileOfEverySessionWithItsCurrentContent) {
    // Session 1, and what the disc shows after it.
    for (const std::string dir : {"one", "all"}) {
        tmp_.WriteSized(dir + "/kept.bin", 300000);
        tmp_.Write(dir + "/replaced.txt", "first session");
        tmp_.Write(dir + "/docs/notes.txt", "carried over in a folder");
        tmp_.WriteSized(dir + "/docs/deep/big.bin", 5 * 2048 + 3);
    }
    const uint32_t first = Burn(tmp_ / "one", false);
    ASSERT_EQ(first, 0u);
    Judge(tmp_ / "all", first, true, "session 1");

    // Session 2: a new file, a replaced one, one more in an old folder.
    for (const std::string dir : {"two", "all"}) {
        tmp_.WriteSized(dir + "/new.bin", 70000);
        tmp_.Write(dir + "/replaced.txt", "second session, longer than the first");
        tmp_.Write(dir + "/docs/added.txt", "new in an old folder");
    }
    const uint32_t second = Burn(tmp_ / "two", true);
    ASSERT_GT(second, first);
    Judge(tmp_ / "all", second, GetParam().overwritable, "session 2");
}

// A first session without the UDF bridge has its files from block 150 on,
// below the UDF partition, as discs of other programs do. Appending to it with
// the bridge is refused before anything is written; without the bridge it goes
// ahead.
TEST_P(UdfAppend, FilesBelowThePartitionAreRefusedBeforeAnythingIsWritten) {
    for (const std::string dir : {"one", "all"}) tmp_.WriteSized(dir + "/low.bin", 5000);
    ASSERT_EQ(Burn(tmp_ / "one", false, 0), 0u);
    const std::string before = kvtest::ReadFile(backing_);

    tmp_.Write("two/new.txt", "second session");
    ResetCompilation(rec_.image);
    SetUdfBridge(rec_.image, 1);
    ASSERT_GE(ImportSession(rec_.image, 0, u"\\"), 1);
    ASSERT_TRUE(AddFolder(rec_.image, "\\", (tmp_ / "two").c_str(), "*.*", 1, 0));
    PrepareImage(rec_.image);
    kvtest::Completion refused;
    EXPECT_EQ(BurnToDisc(rec_.image, kvtest::Completion::Callback, &refused), 0);
    EXPECT_EQ(rec_.image->lastError, 1);
    const std::string why = kv::os::WideToUtf8(rec_.image->refusal);
    EXPECT_NE(why.find("UDF bridge"), std::string::npos) << why;
    EXPECT_NE(why.find("\"low.bin\""), std::string::npos) << why;
    EXPECT_EQ(refused.calls, 0);
    EXPECT_TRUE(kvtest::ReadFile(backing_) == before) << "the disc changed";

    tmp_.Write("all/new.txt", "second session");
    const uint32_t second = Burn(tmp_ / "two", true, 0);
    ASSERT_GT(second, 0u);
    kvtest::RunResult r =
        kvtest::Run({"/usr/bin/python3", kvtest::Judge(), backing_, tmp_ / "all", "--readers",
                     "isoinfo,xorriso", "--session", std::to_string(second)});
    EXPECT_EQ(r.status, 0) << r.out;
}

// A new session with the UDF bridge behind a small first one: on media
// overwritten in place the disc's start gets the UDF anchor and file set
// (blocks 256-258) that lead to it, and none of them may be a block of the
// session. It reads back as it was sent, and every reader finds its files.
TEST_P(UdfAppend, ASessionBehindASmallOneKeepsItsBlocksFromTheAnchor) {
    tmp_.Write("one/small.txt", "first");
    ASSERT_EQ(Burn(tmp_ / "one", false, 0), 0u);
    tmp_.WriteSized("two/new.bin", 400000);
    rec_.image->verify = 1;
    const uint32_t second = Burn(tmp_ / "two", false);
    EXPECT_EQ(rec_.image->check.verify, kVerifySame) << "first bad " << rec_.image->check.firstBad;
    Judge(tmp_ / "two", second, GetParam().overwritable, "the new session");
}

INSTANTIATE_TEST_SUITE_P(Media, UdfAppend,
                         ::testing::Values(Medium{"cd-r", false}, Medium{"dvd-r", false},
                                           Medium{"dvd+r", false}, Medium{"dvd+r-dl", false},
                                           Medium{"dvd+rw", true}, Medium{"dvd-ram", true},
                                           Medium{"dvd-rw-ro", true}, Medium{"dvd-rw", true}),
                         TestName);

}  // namespace
