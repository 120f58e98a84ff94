// Appending to a disc that holds files, as a user does it with korvath-cli: a
// changed file goes onto the new session with its new content, a formatted disc
// without a file system takes a plain burn, a disc whose file system cannot be
// carried over (or a drive that cannot yet say where it starts) is refused
// before anything is written, and a file and a folder of one name are both
// named. Every disc is judged by independent readers at the session they pick,
// with the bytes of every file compared.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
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
    // With `udf`, udfinfo counts the UDF tree at the session too, and from the
    // disc's start pycdlib and 7-Zip read it.
    void Judge(char letter, const std::string& start, bool overwritable,
               const std::string& expected, bool udf = false) {
        const std::string judge = SourceDir() + "/tests/support/judge_image.py";
        std::vector<std::string> args{"/usr/bin/python3", judge, Backing(letter), expected};
        if (udf) args.push_back("--udf");
        auto with = [&](std::vector<std::string> more) {
            std::vector<std::string> all = args;
            all.insert(all.end(), more.begin(), more.end());
            return all;
        };
        RunResult r =
            kvtest::Run(with({"--readers", udf ? "isoinfo,xorriso,udfinfo" : "isoinfo,xorriso",
                              "--session", start}));
        EXPECT_EQ(r.status, 0) << "at " << start << "\n" << r.out;
        if (!overwritable) return;
        r = kvtest::Run(with({"--readers", udf ? "pycdlib,isoinfo,xorriso,7z,bsdtar,udfinfo"
                                               : "pycdlib,isoinfo,xorriso,7z,bsdtar"}));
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
    EXPECT_TRUE(Has(r.out, "Imported session 1: 3 files, 1 folders.")) << r.out;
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
                                           Kind{"dvd-ram", true}, Kind{"dvd-rw-ro", true},
                                           Kind{"dvd-r", false}, Kind{"cd-r", false}),
                         [](const auto& info) {
                             std::string n;
                             for (char c : std::string(info.param.kind))
                                 n += c == '+' ? "plus" : c == '-' ? "_" : std::string(1, c);
                             return n;
                         });

// The Blu-ray and double-layer kinds as a user meets them: info names the
// kind and its profile; a first burn with the UDF bridge, then two appends
// importing the session before, each judged by the readers at the session
// they pick (and from the disc's start where the disc is overwritten in
// place); a rewritable one is erased and takes a first burn again.
struct NewKind {
    const char* kind;
    const char* name;  // as info shows it
    int profile;
    bool overwritable;
};

void PrintTo(const NewKind& k, std::ostream* os) {
    *os << k.kind;
}

class NewMedium : public AppendCli, public ::testing::WithParamInterface<NewKind> {};

TEST_P(NewMedium, BurnedWithUdfAppendedTwiceAndErased) {
    const NewKind& k = GetParam();
    Recorders(std::string("V ") + k.kind);
    RunResult info = Stdout({"--drive", "V", "info", "--json"});
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_TRUE(Has(info.out, std::string("\"kind\": \"") + k.name + "\"")) << info.out;
    EXPECT_TRUE(Has(info.out, "\"profile\": " + std::to_string(k.profile) + ",")) << info.out;
    EXPECT_TRUE(Has(info.out, "\"writable\": true")) << info.out;

    // What each session adds (a folder burned as the disc's root), and what
    // the disc must show after it: the third replaces the first one's readme.
    const struct {
        const char* dir;
        const char* file;
        const char* content;
    } sessions[] = {
        {"one", "readme.txt", "first session\n"},
        {"two", "docs/notes.txt", "second session\n"},
        {"three", "readme.txt", "third session: the newer readme\n"},
    };
    for (int session = 0; session < 3; ++session) {
        SCOPED_TRACE("session " + std::to_string(session + 1));
        const std::string dir = sessions[session].dir;
        const std::string block = "data/block" + std::to_string(session) + ".bin";
        const uint64_t blockBytes = 100000 + 70001 * session;
        for (const std::string& root : {dir, std::string("expected")}) {
            src_.Write(root + "/" + sessions[session].file, sessions[session].content);
            src_.WriteSized(root + "/" + block, blockBytes);
        }
        const uint32_t end = VolumeEnd(Backing('V'));
        std::vector<std::string> args{"-q", "--drive", "V", "burn", "--udf"};
        if (session > 0) args.push_back("--import-session");
        args.push_back(src_ / dir);
        RunResult r = Korvath(args);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string start =
            k.overwritable ? std::to_string(session ? end : 0) : LastSessionStart('V');
        ASSERT_FALSE(start.empty());
        Judge('V', start, k.overwritable, src_ / "expected", true);
    }
    if (!k.overwritable) return;

    ASSERT_EQ(Korvath({"-q", "--drive", "V", "erase"}).status, 0);
    RunResult r = Korvath({"--drive", "V", "burn", "--import-session", src_ / "one"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "nothing to import")) << "the erase left no file system\n" << r.out;
    r = Korvath({"-q", "--drive", "V", "burn", "--udf", src_ / "one"});
    ASSERT_EQ(r.status, 0) << r.out;
    Judge('V', "0", true, src_ / "one", true);
}

INSTANTIATE_TEST_SUITE_P(Media, NewMedium,
                         ::testing::Values(NewKind{"bd-r", "BD-R", 0x41, false},
                                           NewKind{"bd-r-dl", "BD-R", 0x41, false},
                                           NewKind{"bd-r-tl", "BD-R", 0x41, false},
                                           NewKind{"bd-re", "BD-RE", 0x43, true},
                                           NewKind{"bd-re-dl", "BD-RE", 0x43, true},
                                           NewKind{"dvd-r-dl", "DVD-R DL", 0x15, false},
                                           NewKind{"dvd+rw-dl", "DVD+RW DL", 0x2A, true}),
                         [](const auto& info) {
                             std::string n;
                             for (char c : std::string(info.param.kind))
                                 n += c == '+' ? "plus" : c == '-' ? "_" : std::string(1, c);
                             return n;
                         });

// A BD-R in random recording and a DVD-R DL in layer jump recording are named
// by info and refused with the reason before anything is sent to them.
TEST_F(AppendCli, RandomRecordingAndLayerJumpDiscsAreRefusedWithTheReason) {
    Recorders("R bd-r-rrm; J dvd-r-dl-jump");
    src_.Write("a/one.txt", "one\n");
    const struct {
        char drive;
        const char* name;
        const char* reason;
    } cases[] = {
        {'R', "BD-R (random recording)", "formatted for random recording"},
        {'J', "DVD-R DL (layer jump)", "set to layer jump recording"},
    };
    for (const auto& c : cases) {
        const std::string d(1, c.drive);
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Has(Korvath({"--drive", d, "info"}).out,
                        std::string("disc:           ") + c.name + "\n"));
        const std::string before = ReadFile(Backing(c.drive));
        RunResult r = Korvath({"--drive", d, "burn", src_ / "a"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Has(r.out, c.reason)) << r.out;
        EXPECT_TRUE(Has(r.out, "nothing was written")) << r.out;
        EXPECT_TRUE(ReadFile(Backing(c.drive)) == before) << "nothing is written";
    }
}

// A file of 5 GiB goes onto a BD-R with the UDF bridge and reads back whole:
// its source is sparse with marks at its start, around the end of its first
// ISO 9660 extent (0xFFFFF800 bytes), at 4 GiB and at its end. 7-Zip takes
// the whole file from the Joliet tree (its two extents) equal to the source,
// and xorriso finds every mark (bench/bluray.sh reads the UDF tree whole).
TEST_F(AppendCli, AFileOfFiveGibibytesOnABdRReadsBackWhole) {
    Recorders("V bd-r");
    const uint64_t size = 5ull << 30;
    const std::string big = src_.WriteSized("big/five.bin", size, true);
    const uint64_t marks[] = {0, uint64_t{0xFFFFF800} - 5, uint64_t{4} << 30, size - 9};
    {
        FILE* f = std::fopen(big.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        for (uint64_t at : marks) {
            ASSERT_EQ(fseeko(f, static_cast<off_t>(at), SEEK_SET), 0);
            std::fputs("KORVATH!!", f);
        }
        std::fclose(f);
    }
    RunResult r = Korvath({"-q", "--drive", "V", "burn", "--udf", src_ / "big"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string disc = Backing('V');
    // Streamed and compared, not extracted: 5 GiB of zeros would land on disk.
    r = kvtest::Run(
        {"/bin/sh", "-c", "7z x -tiso -so \"$0\" five.bin 2>/dev/null | cmp - \"$1\"", disc, big});
    EXPECT_EQ(r.status, 0) << "the Joliet tree's file differs\n" << r.out;
    for (uint64_t at : marks) {
        const std::string cut = src_ / "cut";
        std::remove(cut.c_str());
        r = kvtest::Run({"xorriso", "-abort_on", "FATAL", "-indev", disc, "-osirrox", "on",
                         "-extract_cut", "/five.bin", std::to_string(at), "9", cut});
        EXPECT_EQ(ReadFile(cut), "KORVATH!!") << "at " << at << "\n" << r.out;
    }
}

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

// A drive still at work (formatting, busy) does not tell which sessions the
// disc holds or where the last one starts: the append is refused with that
// reason, never taken for a disc without a file system (which --allow-empty
// would cover with a session that hides the old files), and nothing is written.
TEST_F(AppendCli, ADriveThatIsNotReadyIsNoDiscWithoutFiles) {
    src_.Write("old.txt", "old\n");
    src_.Write("new.txt", "new\n");
    // X and Y hold W's disc: X answers READ TRACK INFORMATION with "format in
    // progress", Y answers READ DISC INFORMATION with BUSY.
    Recorders("W dvd-r; X dvd-r " + Backing('W') + " formatting=52:1000; Y dvd-r " + Backing('W') +
              " busy=51:1000");
    ASSERT_EQ(Korvath({"--drive", "W", "-q", "burn", src_ / "old.txt"}).status, 0);
    const std::string before = ReadFile(Backing('W'));
    for (const char* drive : {"X", "Y"}) {
        for (bool allowEmpty : {false, true}) {
            SCOPED_TRACE(std::string(drive) + (allowEmpty ? " --allow-empty" : ""));
            std::vector<std::string> args{"--drive", drive, "burn", "--import-session"};
            if (allowEmpty) args.push_back("--allow-empty");
            args.push_back(src_ / "new.txt");
            RunResult r = Korvath(args);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(Has(r.out, "busy or not ready")) << r.out;
            EXPECT_FALSE(Has(r.out, "nothing to import")) << r.out;
        }
    }
    EXPECT_TRUE(ReadFile(Backing('W')) == before) << "nothing is written";
}

// A drive that answers GET CONFIGURATION busy or not ready tells nothing of the
// disc's kind (a restricted-overwrite DVD-RW would pass for a sequential one,
// closed): burn and erase say the drive is at work, not that the disc is closed
// or full or not rewritable, and change nothing.
TEST_F(AppendCli, ADriveThatCannotTellTheKindIsSaidToBeAtWork) {
    src_.Write("old.txt", "old\n");
    // X and Y hold W's disc.
    Recorders("W dvd-rw-ro; X dvd-rw-ro " + Backing('W') + " busy=46:1000; Y dvd-rw-ro " +
              Backing('W') + " formatting=46:1000");
    // W's disc holds a session (made from an image: a burn would format it).
    ASSERT_EQ(Korvath({"-q", "write-image", src_ / "old.iso", src_ / "old.txt"}).status, 0);
    ASSERT_EQ(Korvath({"--drive", "W", "vdisc", "create", "dvd-rw-ro", src_ / "old.iso"}).status,
              0);
    const std::string before = ReadFile(Backing('W'));
    const std::pair<const char*, const char*> drives[] = {{"X", "X: is busy"},
                                                          {"Y", "Y: is not ready"}};
    for (const auto& [drive, said] : drives) {
        for (const std::vector<std::string>& op :
             {std::vector<std::string>{"burn", "--import-session", src_ / "old.txt"},
              std::vector<std::string>{"erase"}}) {
            std::vector<std::string> args{"--drive", drive};
            args.insert(args.end(), op.begin(), op.end());
            RunResult r = Korvath(args);
            SCOPED_TRACE(std::string(drive) + " " + op[0]);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(Has(r.out, said)) << r.out;
            EXPECT_FALSE(Has(r.out, "closed or full") || Has(r.out, "not rewritable")) << r.out;
        }
    }
    EXPECT_TRUE(ReadFile(Backing('W')) == before) << "nothing is written";
}

// Another program opens the tray after any one of the drive's answers to the
// questions before a burn (GET CONFIGURATION, READ DISC INFORMATION):
// whatever the kind read before, the burn never calls the disc that went
// closed or full, nor says it has no room.
TEST_F(AppendCli, ADiscTakenOutBeforeTheBurnIsNeverClosedOrFull) {
    src_.Write("a.txt", "a\n");
    const std::string disc = src_ / "w.img";
    int notReady = 0;
    // The answers before the burn's checks are done (later ones come while the
    // disc is formatted or written, which ends the burn otherwise).
    const std::pair<const char*, int> answers[] = {{"46", 13}, {"51", 4}};
    for (const char* kind : {"bd-r", "bd-re"}) {
        for (const auto& [opcode, last] : answers) {
            for (int n = 1; n <= last; ++n) {
                const std::string fault =
                    std::string("trayopen=") + opcode + ":" + std::to_string(n);
                SCOPED_TRACE(std::string(kind) + " " + fault);
                std::remove(disc.c_str());
                std::remove((disc + ".state").c_str());
                Recorders(std::string("W ") + kind + " " + disc + " " + fault);
                RunResult r = Korvath({"--drive", "W", "burn", src_ / "a.txt"});
                EXPECT_FALSE(Has(r.out, "closed or full") || Has(r.out, " free (")) << r.out;
                if (Has(r.out, "W: is not ready")) ++notReady;
            }
        }
    }
    EXPECT_GT(notReady, 0) << "the tray opened before some burns' checks";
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

// The files of a first session made by xorriso keep what their Rock Ridge
// records say they are in the appended session: zisofs-compressed files (ZF)
// read back as their original bytes, hard links keep their link count and a
// device its numbers. Without Rock Ridge a compressed file cannot be carried
// over as it must be read: the import is refused and names it.
TEST_F(AppendCli, RockRidgeEntriesOfCarriedFilesStay) {
    Recorders("P dvd+rw; W dvd+r");
    std::string text;
    for (int i = 0; text.size() < 520000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    text.resize(520000);
    src_.Write("first/text.txt", text);
    src_.Write("first/docs/small.txt", "small\n");
    src_.Write("first/h1", "linked\n");
    ASSERT_EQ(link((src_ / "first/h1").c_str(), (src_ / "first/h2").c_str()), 0);
    const bool device = mknod((src_ / "first/null0").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    const std::string iso = src_ / "zisofs.iso";
    RunResult r = kvtest::Run({"xorriso", "-abort_on", "FATAL", "-hardlinks", "on", "-joliet", "on",
                               "-outdev", iso, "-map", src_ / "first", "/", "-zisofs", "level=6",
                               "-set_filter_r", "--zisofs", "/text.txt", "--", "-commit"});
    ASSERT_EQ(r.status, 0) << r.out;
    // A reader that does not undo zisofs reads the compressed bytes.
    ASSERT_LT(kvtest::Run({"isoinfo", "-R", "-i", iso, "-x", "/text.txt"}).out.size(), text.size())
        << "text.txt is stored compressed";
    if (device) std::filesystem::remove(src_ / "first/null0");  // no reader extracts it
    src_.Write("new.txt", "new\n");
    ASSERT_EQ(std::system(("cp -a " + src_ / "first" + " " + src_ / "expected").c_str()), 0);
    ASSERT_EQ(std::system(("cp -a " + src_ / "new.txt" + " " + src_ / "expected/").c_str()), 0);

    for (const char* kind : {"dvd+rw", "dvd+r"}) {
        const bool overwritable = std::string(kind) == "dvd+rw";
        const char letter = overwritable ? 'P' : 'W';
        const std::string d(1, letter);
        SCOPED_TRACE(kind);
        ASSERT_EQ(Korvath({"--drive", d, "vdisc", "replace", kind, iso}).status, 0);
        const std::string before = ReadFile(Backing(letter));
        r = Korvath(
            {"--drive", d, "burn", "--no-rock-ridge", "--import-session", src_ / "new.txt"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Has(r.out, "\\text.txt\" on the disc is stored compressed (zisofs)")) << r.out;
        EXPECT_TRUE(ReadFile(Backing(letter)) == before) << "nothing is written";
        // A UDF bridge cannot say that the data is compressed either.
        r = Korvath({"--drive", d, "burn", "--udf", "--import-session", src_ / "new.txt"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Has(r.out, "\\text.txt\" on the disc is stored compressed (zisofs): the UDF"))
            << r.out;
        EXPECT_TRUE(ReadFile(Backing(letter)) == before) << "nothing is written";

        r = Korvath({"--drive", d, "burn", "--import-session", src_ / "new.txt"});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string start =
            overwritable ? std::to_string(VolumeEnd(iso)) : LastSessionStart(letter);
        // Readers that undo zisofs: xorriso at the session, bsdtar from the
        // disc's start.
        r = kvtest::Run({"/usr/bin/python3", SourceDir() + "/tests/support/judge_image.py",
                         Backing(letter), src_ / "expected", "--rock-ridge", "--readers", "xorriso",
                         "--session", start});
        EXPECT_EQ(r.status, 0) << r.out;
        if (overwritable) {
            r = kvtest::Run({"/usr/bin/python3", SourceDir() + "/tests/support/judge_image.py",
                             Backing(letter), src_ / "expected", "--rock-ridge", "--readers",
                             "xorriso,bsdtar"});
            EXPECT_EQ(r.status, 0) << r.out;
        }
        const std::string listing =
            kvtest::Run({"xorriso", "-abort_on", "FATAL", "-load", "sbsector", start, "-indev",
                         Backing(letter), "-lsl", "/"})
                .out;
        // Link counts as isoinfo lists them (xorriso shows its own count).
        const std::string links =
            kvtest::Run({"isoinfo", "-R", "-l", "-i", Backing(letter), "-T", start}).out;
        EXPECT_TRUE(std::regex_search(links, std::regex("-rw-r--r-- +2 .* h1 "))) << links;
        EXPECT_TRUE(std::regex_search(links, std::regex("-rw-r--r-- +2 .* h2 "))) << links;
        if (device) {
            EXPECT_TRUE(std::regex_search(listing, std::regex("c.* 1,3 .*'null0'"))) << listing;
        }
    }
}

// A bootable first session (genisoimage, El Torito) stays bootable after an
// append: the new session has a boot record whose catalog loads the same boot
// image, where it lies. --drop-boot leaves the boot record out on purpose.
TEST_F(AppendCli, ABootableSessionStaysBootable) {
    Recorders("P dvd+rw; W dvd+r");
    std::string boot(2048, '\0');
    for (size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<char>(i * 13 + 7);
    src_.Write("first/boot.img", boot);
    src_.Write("first/a.txt", "a\n");
    src_.Write("new.txt", "new\n");
    const std::string iso = src_ / "boot.iso";
    ASSERT_EQ(kvtest::Run({"genisoimage", "-quiet", "-J", "-R", "-b", "boot.img", "-no-emul-boot",
                           "-c", "boot.cat", "-o", iso, src_ / "first"})
                  .status,
              0);
    // What isoinfo and xorriso say of a session's El Torito record.
    auto bootOf = [](const std::string& image, const std::string& start) {
        std::string s;
        std::istringstream info(kvtest::Run({"isoinfo", "-d", "-i", image, "-T", start}).out);
        for (std::string line; std::getline(info, line);)
            if (Has(line, "Bootoff") || Has(line, "Bootid")) s += line + "\n";
        std::istringstream x(kvtest::Run({"xorriso", "-load", "sbsector", start, "-indev", image,
                                          "-report_el_torito", "plain"})
                                 .out);
        for (std::string line; std::getline(x, line);)
            if (Has(line, "El Torito boot img :")) s += line + "\n";
        return s;
    };
    const std::string first = bootOf(iso, "0");
    ASSERT_TRUE(Has(first, "Bootoff") && Has(first, "boot img")) << first;

    for (const char* kind : {"dvd+rw", "dvd+r"}) {
        const bool overwritable = std::string(kind) == "dvd+rw";
        const char letter = overwritable ? 'P' : 'W';
        const std::string d(1, letter);
        SCOPED_TRACE(kind);
        for (bool drop : {false, true}) {
            ASSERT_EQ(Korvath({"--drive", d, "vdisc", "replace", kind, iso}).status, 0);
            std::vector<std::string> args{"--drive", d, "burn", "--import-session"};
            if (drop) args.push_back("--drop-boot");
            args.push_back(src_ / "new.txt");
            RunResult r = Korvath(args);
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(Has(r.out, "its boot record is kept"), !drop) << r.out;
            const std::string start =
                overwritable ? std::to_string(VolumeEnd(iso)) : LastSessionStart(letter);
            EXPECT_EQ(bootOf(Backing(letter), start), drop ? "" : first) << start;
            if (overwritable) {
                EXPECT_EQ(bootOf(Backing(letter), "0"), drop ? "" : first);
            }
        }
    }
}

}  // namespace
}  // namespace kvtest
