// Round trips: a compilation written into an image file must be read back by
// independent readers with every file byte-identical.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/kernel/Text.h"
#include "tests/engine/record/RecordFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// One row of the parameterised test: `build` fills the source folder and composes the compilation,
// the two switches choose the trees, and `readers` names the programs that must agree with the
// folder.
struct Case {
    const char* name;
    // Fills the source folder `src` (what the readers must find) and composes the
    // compilation; returns false when composing failed.
    std::function<bool(const kvtest::TempDir& tmp, const std::string& src, ImageContext* ctx)>
        build;
    bool joliet = true;
    bool udf = true;
    // Has to fit the switches: the UdfOff row, for example, leaves out udfinfo.
    const char* readers = "pycdlib,isoinfo,xorriso,7z,bsdtar,udfinfo";
};

// Puts the contents of `src`, not the folder itself, into the root, so /after.txt in the image is
// src/after.txt on disk. The cases write their files before calling it.
bool AddSource(ImageContext* ctx, const std::string& src) {
    return AddFolder(ctx, "\\", src.c_str(), "*.*", 1, 0) != nullptr;
}

const Case kCases[] = {
    {"Empty", [](auto&, auto& src, ImageContext* ctx) { return AddSource(ctx, src); }},
    {"InterestingSizes",
     [](const kvtest::TempDir& tmp, const std::string&, ImageContext* ctx) {
         // Sizes on and beside the 2048-byte sector and the 65536-byte chunk: 2047 and 2048 bytes
         // take one sector, 2049 takes two, and 65537 spills one byte into a second chunk. Zero
         // has no data at all.
         for (uint64_t size : {0ull, 1ull, 2047ull, 2048ull, 2049ull, 65535ull, 65536ull, 65537ull,
                               131072ull + 4096ull, 1048579ull})
             tmp.WriteSized("src/size" + std::to_string(size) + ".bin", size);
         return AddSource(ctx, tmp / "src");
     }},
    {"DeepTree",
     [](const kvtest::TempDir& tmp, const std::string&, ImageContext* ctx) {
         std::string rel = "src";
         // Twelve nested folders below the root, more than the eight directory levels of plain ISO
         // 9660, with a file at each level so that a lost level shows up.
         for (int i = 0; i < 12; ++i) {
             rel += "/level" + std::to_string(i);
             tmp.Write(rel + "/file" + std::to_string(i) + ".txt", "level " + std::to_string(i));
         }
         tmp.Write("src/Makefile", "all:\n");
         tmp.Write("src/A folder with spaces/long file name number one.text", "one");
         return AddSource(ctx, tmp / "src");
     }},
    {"JolietOff",
     [](const kvtest::TempDir& tmp, const std::string&, ImageContext* ctx) {
         // Upper-case 8.3 names fit the plain ISO 9660 tree unchanged, so they can be matched
         // without Joliet.
         tmp.Write("src/A.TXT", "a");
         tmp.WriteSized("src/DIR/B.BIN", 70000);
         return AddSource(ctx, tmp / "src");
     },
     false, true, "pycdlib,xorriso,udfinfo"},
    {"UdfOff",
     [](const kvtest::TempDir& tmp, const std::string&, ImageContext* ctx) {
         tmp.Write("src/readme.txt", "no udf");
         tmp.WriteSized("src/sub/data.bin", 200000);
         return AddSource(ctx, tmp / "src");
     },
     true, false, "pycdlib,isoinfo,xorriso,7z,bsdtar"},
    {"LongNames",
     [](const kvtest::TempDir& tmp, const std::string&, ImageContext* ctx) {
         // Comes before anything is added, but after the test has set the label and both switches;
         // the judge is still given the same label and flags.
         ResetCompilation(ctx, 1);
         tmp.Write("src/a rather long file name for the enhanced tree.txt", "long");
         tmp.Write("src/Sub Folder With A Long Name/x.txt", "x");
         return AddSource(ctx, tmp / "src");
     }},
    {"ReadCallback",
     [](const kvtest::TempDir& tmp, const std::string&, ImageContext* ctx) {
         // The disk copy is only the reference and is never added. The image's bytes come from
         // PatternRead, so both must produce the same pattern.
         tmp.WriteSized("src/memory.bin", 300001);  // what the callback delivers
         return AddFileEntry(ctx, u"\\", kvtest::MemoryRecord(u"memory.bin", 300001),
                             kvtest::PatternRead, nullptr) != nullptr;
     }},
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, ReadersFindEveryFile) {
    const Case& c = GetParam();
    kvtest::TempDir tmp;
    std::string src = tmp.MakeDir("src");
    kvtest::Records rec;
    SetVolumeLabel(rec.image, "ROUNDTRIP");
    // Both switches are set before `build` runs, so a case composes with its trees already chosen.
    SetJoliet(rec.image, c.joliet);
    SetUdfBridge(rec.image, c.udf);
    ASSERT_TRUE(c.build(tmp, src, rec.image));
    std::string img = tmp / "image.iso";
    ASSERT_EQ(rec.WriteImage(img), 0);
    // The count of sectors written must end at the planned image size; the cast avoids a
    // signed/unsigned comparison.
    EXPECT_EQ(GetSectorsWritten(rec.image), static_cast<int>(rec.image->imageSectors));

    std::vector<std::string> args = {"/usr/bin/python3", kvtest::Judge(), img,       src,
                                     "--readers",        c.readers,       "--label", "ROUNDTRIP"};
    // The flags have opposite defaults: Joliet is expected unless denied, UDF only when asked for.
    if (!c.joliet) args.push_back("--no-joliet");
    if (c.udf) args.push_back("--udf");
    kvtest::RunResult r = kvtest::Run(args);
    EXPECT_EQ(r.status, 0) << r.out;
}

// The case name becomes the test's suffix, so it must be unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Images, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of 5 GiB (sparse on disk, a hole in the image): multi-extent records in
// the ISO 9660 and Joliet trees, several allocation descriptors in UDF, and the
// data streamed whole with 64-bit counts, so that the file behind it lies where
// the trees say.
TEST(RoundTripBig, FiveGiBFile) {
    kvtest::TempDir tmp;
    std::string src = tmp.MakeDir("src");
    // 5 GiB is 5368709120 bytes, beyond 32 bits: a truncated count would leave 1 GiB and misplace
    // whatever follows.
    tmp.WriteSized("src/huge.bin", 5ull << 30, true);
    tmp.Write("src/after.txt", "behind the big one");
    kvtest::Records rec;
    ASSERT_TRUE(AddSource(rec.image, src));
    std::string img = tmp / "image.iso";
    ASSERT_EQ(rec.WriteImage(img), 0);
    kvtest::RunResult r =
        kvtest::Run({"/usr/bin/python3", kvtest::SourceDir() + "/tests/support/check_big_file.py",
                     img, "huge.bin", std::to_string(5ull << 30)});
    EXPECT_EQ(r.status, 0) << r.out;
    kvtest::RunResult after = kvtest::Run({"isoinfo", "-i", img, "-J", "-x", "/after.txt"});
    EXPECT_EQ(after.out, "behind the big one");
    // -tudf makes 7z read the UDF tree, while isoinfo -J above read Joliet. Searching the output
    // tolerates other text around the file's contents.
    kvtest::RunResult udf = kvtest::Run({"7z", "x", "-so", "-tudf", img, "after.txt"});
    EXPECT_NE(udf.out.find("behind the big one"), std::string::npos) << udf.out;
}

// Boot images of the four sizes: the El Torito catalog and the image's bytes.
TEST(RoundTripBoot, EveryBootImageSize) {
    // These are 1, 600, 720 and 1440 whole sectors of 2048 bytes.
    for (uint64_t size : {2048ull, 1228800ull, 1474560ull, 2949120ull}) {
        kvtest::TempDir tmp;
        std::string src = tmp.MakeDir("src");
        tmp.Write("src/file.txt", "boot test");
        // Lies beside `src`, not in it, so the judge does not look for it among the files.
        std::string boot = tmp.WriteSized("boot.img", size);
        kvtest::Records rec;
        ASSERT_EQ(SetBootImage(rec.image, boot.c_str()), 1);
        ASSERT_TRUE(AddSource(rec.image, src));
        std::string img = tmp / "image.iso";
        ASSERT_EQ(rec.WriteImage(img), 0) << size;
        kvtest::RunResult r = kvtest::Run({"/usr/bin/python3", kvtest::Judge(), img, src, "--udf"});
        EXPECT_EQ(r.status, 0) << size << r.out;
        // The boot image's bytes lie where the catalog says.
        std::string data = kvtest::ReadFile(img);
        std::string bootBytes = kvtest::ReadFile(boot);
        // Must stop the test when the image is too short, since compare() throws if its start lies
        // past the end. The cast keeps the byte offset in 64 bits.
        ASSERT_GE(data.size(), uint64_t(rec.image->bootImageSector) * 2048 + size);
        EXPECT_EQ(data.compare(uint64_t(rec.image->bootImageSector) * 2048, size, bootBytes), 0)
            << size;
        kvtest::RunResult x = kvtest::Run({"xorriso", "-indev", img, "-report_el_torito", "plain"});
        EXPECT_NE(x.out.find("El Torito boot img"), std::string::npos) << x.out;
    }
}

}  // namespace
