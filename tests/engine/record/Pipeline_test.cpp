/*
 * Runs a folder through composing, layout and writing to an image file, then has isoinfo list the
 * result.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/record/RecordFixture.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(Pipeline, WritesAFolderIntoAnImageFile) {
    kvtest::TempDir tmp;
    tmp.Write("src/a.txt", "hello");
    tmp.WriteSized("src/sub/b.bin", 100000);
    kvtest::Records rec;
    SetVolumeLabel(rec.image, "TEST");
    ASSERT_TRUE(AddFolder(rec.image, "\\", (tmp / "src").c_str(), "*.*", 1, 0));
    std::string img = tmp / "out.iso";
    // Returns only after the recording has ended, so isoinfo below reads a finished file; -2 would
    // mean it never started.
    ASSERT_EQ(rec.WriteImage(img), 0);
    auto r = kvtest::Run({"isoinfo", "-i", img, "-J", "-f"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("/sub/b.bin"), std::string::npos) << r.out;
}

}  // namespace
