// korvath-cli read-image on the virtual recorders: the image holds the disc's
// blocks as the recorder's backing file holds them, unreadable blocks are
// listed exactly and read again alone, and what cannot be read is refused
// with the reason.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace kvtest {
namespace {

constexpr size_t kBlock = 2048;

class ReadImage : public Cli {
protected:
    // Bytes [from, from + n) of a file; fewer when it is shorter.
    static std::string Bytes(const std::string& path, uint64_t from, uint64_t n) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        std::string out(n, '\0');
        in.read(out.data(), static_cast<std::streamsize>(n));
        out.resize(static_cast<size_t>(in.gcount()));
        return out;
    }
    static uint64_t Size(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    }
};

// A disc of one session read whole, then its second session alone and the
// last one: every image holds the blocks of the disc from its first block on.
TEST_F(ReadImage, TheImageHoldsTheDiscsBlocks) {
    Recorders("V dvd+r");
    src_.WriteSized("one/data.bin", 3'000'000);
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "one"}).status, 0);
    const std::string out = src_ / "disc.iso";
    RunResult r = Korvath({"--drive", "V", "read-image", out});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Reading the disc in V:")) << r.out;
    EXPECT_TRUE(ReadFile(out) == Bytes(Backing('V'), 0, Size(out)));
    EXPECT_TRUE(Has(Files(out), "/data.bin")) << Files(out);
    EXPECT_FALSE(std::filesystem::exists(out + ".badblocks"));

    const std::string start = BurnImportingTheFirstSession('V', src_.Write("b.txt", "second"));
    ASSERT_FALSE(start.empty());
    const uint64_t first = std::stoull(start);
    for (const char* which : {"--last-session", "--session=2"}) {
        const std::string session = src_ / "session.iso";
        r = Korvath({"--drive", "V", "read-image", which, session});
        ASSERT_EQ(r.status, 0) << which << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, "session 2 (of 2)")) << r.out;
        EXPECT_TRUE(Has(r.out, "isoinfo -T " + start)) << r.out;
        EXPECT_TRUE(ReadFile(session) == Bytes(Backing('V'), first * kBlock, Size(session)));
    }
    // The whole disc of two sessions: the zone between them holds no data and
    // is zeros, not unreadable blocks.
    r = Korvath({"--drive", "V", "read-image", out});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Size(out) % kBlock, 0u);
    EXPECT_GT(Size(out), first * kBlock);
    EXPECT_TRUE(ReadFile(out) == Bytes(Backing('V'), 0, Size(out)));
    EXPECT_TRUE(Has(Files(out, int(first)), "/b.txt")) << Files(out, int(first));
}

// Three blocks the drive cannot read: listed exactly in OUT.badblocks, zeros
// in the image, every other block as the disc holds it; a second run reads
// only those three and, now that they read, removes the list.
TEST_F(ReadImage, UnreadableBlocksAreListedAndReadAgainAlone) {
    Recorders("V dvd+r");
    src_.WriteSized("in/data.bin", 4'000'000);
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "in"}).status, 0);
    Recorders("V dvd+r readerror=700 readerror=701 readerror=1500");
    const std::string out = src_ / "disc.iso";
    RunResult r = Korvath({"--drive", "V", "read-image", out});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "3 blocks in 2 ranges could not be read")) << r.out;
    std::string listed, line;
    std::istringstream map(ReadFile(out + ".badblocks"));
    while (std::getline(map, line))
        if (!line.empty() && line[0] != '#') listed += line + " ";
    EXPECT_EQ(listed, "700-701 1500 ");
    const std::string disc = Bytes(Backing('V'), 0, Size(out));
    const std::string image = ReadFile(out);
    ASSERT_EQ(image.size(), disc.size());
    for (uint64_t b = 0; b < image.size() / kBlock; ++b) {
        const std::string got = image.substr(b * kBlock, kBlock);
        const bool unreadable = b == 700 || b == 701 || b == 1500;
        if (got != (unreadable ? std::string(kBlock, '\0') : disc.substr(b * kBlock, kBlock)))
            ADD_FAILURE() << "block " << b << (unreadable ? " is not zeros" : " differs");
    }

    // Still unreadable: the list stays; readable again: only those are read.
    r = Korvath({"--drive", "V", "read-image", out});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "Reading again the 3 blocks")) << r.out;
    Recorders("V dvd+r");
    r = Korvath({"--drive", "V", "read-image", out});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Reading again the 3 blocks")) << r.out;
    EXPECT_TRUE(ReadFile(out) == disc);
    EXPECT_FALSE(std::filesystem::exists(out + ".badblocks"));
}

// What cannot be read is refused, and no image is left behind.
TEST_F(ReadImage, RefusesWhatItCannotRead) {
    Recorders("V dvd+r; W dvd+r; X none");
    src_.Write("in/a.txt", "a");
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "in"}).status, 0);
    const std::string out = src_ / "out.iso";
    ExpectFailures({
        {{"--drive", "X", "read-image", out}, "X: is not ready"},
        {{"--drive", "W", "read-image", out}, "the disc in W: is blank: there is nothing to read"},
        {{"--drive", "V", "read-image", "--session", "2", out},
         "the disc in V: holds 1 session; there is no session 2"},
        {{"--drive", "V", "read-image", src_ / "no/such/folder/out.iso"}, "cannot create"},
    });
    EXPECT_FALSE(std::filesystem::exists(out));
    // A list beside an image of another size: not an image of this disc.
    src_.Write("out.iso", "not an image");
    src_.Write("out.iso.badblocks", "100-200\n");
    ExpectFailures({{{"--drive", "V", "read-image", out}, "it is not an image of it"}});
    src_.Write("out.iso.badblocks", "100-twenty\n");
    ExpectFailures({{{"--drive", "V", "read-image", out}, "is no range of blocks"}});
    EXPECT_EQ(ReadFile(out), "not an image");
}

}  // namespace
}  // namespace kvtest
