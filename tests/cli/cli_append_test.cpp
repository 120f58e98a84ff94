// Appending to a disc that holds files, as a user does it with korvath-cli: a
// changed file goes onto the new session with its new content, a formatted disc
// without a file system takes a plain burn, a disc whose file system cannot be
// carried over is refused before anything is written, and a file and a folder
// of one name are both named. Every disc is judged by independent readers at
// the session they pick, with the bytes of every file compared.
#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace kvtest {
namespace {

struct Kind {
    const char* kind;
    bool overwritable;  // rewritten in place: readers read the disc from its start
};

// The block the volume at the disc's start ends at, as its primary volume
// descriptor records it (where the next session on an overwritable disc goes).
uint32_t VolumeEnd(const std::string& backing) {
    const std::string disc = ReadFile(backing);
    if (disc.size() < 17 * 2048) return 0;
    uint32_t v = 0;
    std::memcpy(&v, disc.data() + 16 * 2048 + 80, 4);
    return v;
}

class AppendCli : public Cli {
protected:
    // The first block of the disc's last session as the recorder shows it.
    std::string LastSessionStart(char letter) {
        const std::string show = Korvath({"--drive", std::string(1, letter), "vdisc", "show"}).out;
        std::string start;
        const std::regex line("session [0-9]+  start ([0-9]+)  size [0-9]+  written [1-9]");
        for (auto it = std::sregex_iterator(show.begin(), show.end(), line);
             it != std::sregex_iterator(); ++it)
            start = (*it)[1].str();
        return start;
    }
    // Two readers at the session starting at `start` (xorriso, isoinfo), and
    // on an overwritable disc every reader from the disc's start.
    void Judge(char letter, const std::string& start, bool overwritable,
               const std::string& expected) {
        RunResult r = kvtest::Run({"/usr/bin/python3",
                                   SourceDir() + "/tests/support/judge_image.py", Backing(letter),
                                   expected, "--readers", "isoinfo,xorriso", "--session", start});
        EXPECT_EQ(r.status, 0) << "at " << start << "\n" << r.out;
        if (!overwritable) return;
        r = kvtest::Run({"/usr/bin/python3", SourceDir() + "/tests/support/judge_image.py",
                         Backing(letter), expected, "--readers",
                         "pycdlib,isoinfo,xorriso,7z,bsdtar"});
        EXPECT_EQ(r.status, 0) << "from the disc's start\n" << r.out;
    }
};

void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.kind;
}

class ChangedFile : public AppendCli, public ::testing::WithParamInterface<Kind> {};

// A file changed since the last burn comes back with its new content: the file
// added now replaces the imported one of its path. Between the files added now
// the duplicate rule still holds (the first one stays). The summary counts the
// imported files replaced and -v names them.
TEST_P(ChangedFile, TheNewSessionHoldsTheNewContent) {
    Recorders(std::string("V ") + GetParam().kind);
    src_.Write("wc/doc.txt", "ONE\n");
    src_.Write("wc/sub/kept.txt", "kept\n");
    src_.Write("old/gone.txt", "only in the first session\n");
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "wc", src_ / "old"}).status, 0);
    const uint32_t end = VolumeEnd(Backing('V'));

    src_.Write("wc/doc.txt", "TWO, and longer than before\n");
    src_.Write("later/doc.txt", "THREE\n");
    RunResult r =
        Korvath({"-v", "--drive", "V", "burn", "--import-session", src_ / "wc", src_ / "later"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Replaced by newer files: 2 imported files.")) << r.out;
    EXPECT_TRUE(Has(r.out, "  \\doc.txt\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  \\sub\\kept.txt\n")) << r.out;

    // What the new session must show: the folder as it is now, and the file
    // only the first session had.
    src_.Write("expected/doc.txt", "TWO, and longer than before\n");
    src_.Write("expected/sub/kept.txt", "kept\n");
    src_.Write("expected/gone.txt", "only in the first session\n");
    const std::string start = GetParam().overwritable ? std::to_string(end) : LastSessionStart('V');
    ASSERT_FALSE(start.empty());
    Judge('V', start, GetParam().overwritable, src_ / "expected");
}

INSTANTIATE_TEST_SUITE_P(Media, ChangedFile,
                         ::testing::Values(Kind{"dvd+rw", true}, Kind{"dvd+r", false},
                                           Kind{"dvd-ram", true}, Kind{"cd-r", false}),
                         [](const auto& info) {
                             std::string n;
                             for (char c : std::string(info.param.kind))
                                 n += c == '+' ? "plus" : c == '-' ? "_" : std::string(1, c);
                             return n;
                         });

// A formatted disc without a file system holds nothing to keep: a new DVD-RAM,
// a restricted-overwrite DVD-RW, and a DVD+RW after an erase take a plain burn.
// Once they hold files, a plain burn is refused again, and --import-session on
// the empty disc finds nothing to import.
TEST_F(AppendCli, AFormattedDiscWithoutFilesTakesAPlainBurn) {
    Recorders("M dvd-ram; R dvd-rw-ro; P dvd+rw");
    src_.Write("a/one.txt", "one\n");
    src_.Write("b/two.txt", "two\n");
    ASSERT_EQ(Korvath({"-q", "--drive", "P", "burn", src_ / "b"}).status, 0);
    ASSERT_EQ(Korvath({"-q", "--drive", "P", "erase"}).status, 0);
    for (char drive : {'M', 'R', 'P'}) {
        const std::string d(1, drive);
        SCOPED_TRACE(d);
        RunResult r = Korvath({"--drive", d, "burn", "--import-session", src_ / "a"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Has(r.out, "nothing to import")) << r.out;
        r = Korvath({"--drive", d, "burn", src_ / "a"});
        ASSERT_EQ(r.status, 0) << r.out;
        Judge(drive, "0", true, src_ / "a");
        r = Korvath({"--drive", d, "burn", src_ / "b"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Has(r.out, "already holds 1 session")) << r.out;
    }
}

// A disc holding a UDF file system and no ISO 9660 session (made by mkudffs,
// or a UDF volume whose ISO 9660 descriptors are gone) is refused with the
// reason by --import-session, --allow-empty or not, and by a plain burn;
// nothing is written.
TEST_F(AppendCli, AUdfOnlyDiscIsRefusedBeforeAnythingIsWritten) {
    Recorders("P dvd+rw; W dvd+r");
    src_.Write("udf/old.txt", "kept on the UDF volume\n");
    src_.Write("new.txt", "new\n");
    const std::string mkudffs = src_ / "mkudffs.img";
    ASSERT_EQ(kvtest::Run({"truncate", "-s", "20M", mkudffs}).status, 0);
    ASSERT_EQ(kvtest::Run({"mkudffs", "--media-type=dvdrw", "--label=UDFDISC", mkudffs}).status, 0);
    // A UDF bridge image without its ISO 9660 descriptors: the UDF recognition
    // sequence moved to block 16 where they began, the rest zeroed.
    const std::string bridge = src_ / "bridge.img";
    ASSERT_EQ(Korvath({"-q", "write-image", "--udf", bridge, src_ / "udf"}).status, 0);
    {
        std::string image = ReadFile(bridge);
        std::vector<std::string> recognition;
        for (size_t s = 16; s < 32; ++s) {
            const std::string id = image.substr(s * 2048 + 1, 5);
            if (id != "CD001" && id != "BEA01" && id != "NSR02" && id != "TEA01") continue;
            if (id != "CD001") recognition.push_back(image.substr(s * 2048, 2048));
            std::memset(image.data() + s * 2048, 0, 2048);
        }
        ASSERT_EQ(recognition.size(), 3u);
        for (size_t i = 0; i < recognition.size(); ++i)
            image.replace((16 + i) * 2048, 2048, recognition[i]);
        FILE* f = std::fopen(bridge.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
        ASSERT_EQ(kvtest::Run({"udfinfo", bridge}).status, 0);
    }
    for (const std::string& image : {mkudffs, bridge}) {
        for (const char* kind : {"dvd+rw", "dvd+r"}) {
            const std::string d = std::string(kind) == "dvd+rw" ? "P" : "W";
            SCOPED_TRACE(image + " " + kind);
            ASSERT_EQ(Korvath({"--drive", d, "vdisc", "replace", kind, image}).status, 0);
            const std::string before = ReadFile(Backing(d[0]));
            for (std::vector<std::string> args :
                 {std::vector<std::string>{"burn", "--import-session"},
                  std::vector<std::string>{"burn", "--import-session", "--allow-empty"}}) {
                args.insert(args.begin(), {"--drive", d});
                args.push_back(src_ / "new.txt");
                RunResult r = Korvath(args);
                EXPECT_EQ(r.status, 1) << r.out;
                EXPECT_TRUE(Has(r.out, "The disc holds a UDF file system that cannot be imported"))
                    << r.out;
            }
            RunResult r = Korvath({"--drive", d, "burn", src_ / "new.txt"});
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(Has(r.out, "already holds 1 session")) << r.out;
            EXPECT_TRUE(ReadFile(Backing(d[0])) == before) << "nothing is written";
        }
    }
}

// A folder and a file of one name from two arguments: the first one added
// stays, and the clash is named with what was kept and what was left out, in
// either order.
TEST_F(AppendCli, AFileAndAFolderOfOneNameAreNamed) {
    src_.Write("A/stuff/inner.txt", "inner\n");
    src_.Write("B/stuff", "a file\n");
    src_.Write("B/other.txt", "other\n");
    struct Case {
        std::vector<std::string> order;
        std::string warning;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {{"A", "B"},
         "\\stuff: a folder and a file of one name; the folder is kept, the file " +
             src_ / "B/stuff" + " is left out",
         {{"stuff/inner.txt", "inner\n"}, {"other.txt", "other\n"}}},
        {{"B", "A"},
         "\\stuff: a file and a folder of one name; the file is kept, the folder stuff is left "
         "out with all it holds",
         {{"stuff", "a file\n"}, {"other.txt", "other\n"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order[0] + c.order[1]);
        const std::string image = src_ / ("o" + std::to_string(n) + ".iso");
        const std::string expected = "expected" + std::to_string(n++);
        for (const auto& [path, content] : c.expected) src_.Write(expected + "/" + path, content);
        RunResult r = Korvath({"write-image", image, src_ / c.order[0], src_ / c.order[1]});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(Has(r.out, "korvath-cli: warning: " + c.warning)) << r.out;
        EXPECT_TRUE(Has(r.out, "1 entry left out or changed")) << r.out;
        r = kvtest::Run({"/usr/bin/python3", SourceDir() + "/tests/support/judge_image.py", image,
                         src_ / expected, "--readers", "isoinfo,xorriso"});
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

}  // namespace
}  // namespace kvtest
