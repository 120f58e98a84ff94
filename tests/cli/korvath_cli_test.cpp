// korvath-cli as a user runs it: usage errors, every command on virtual
// recorders, exit statuses, progress lines on a pipe, and Ctrl-C during a burn.
// Every run has its own XDG folders and its own virtual recorders; no real
// device is looked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "tests/cli/CliFixture.h"

namespace {

using namespace kvtest;

// ---- the command line

TEST_F(Cli, UsageErrorsExitWithTwoAndTouchNothing) {
    Recorders("V cd-r");
    const std::string file = src_.Write("a.txt", "a");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"burn"},
        {"write-image", src_ / "out.iso"},
        {"burn-image"},
        {"--drive", "foo", "info"},
        {"--drive", "26", "info"},
        {"--drive", "-1", "info"},
        {"burn", "--buffer", "1k", file},
        {"burn", "--buffer", "7G", file},
        {"burn", "--speed", "fast", file},
        {"burn", "--no-such-option", file},
        {"write-image", "--import-session", src_ / "out.iso", file},
        {"erase", "--quick-ish"},
        {"eject", "extra"},
        {"--progress-interval", "0", "drives"},
    };
    for (const auto& args : cases) {
        RunResult r = Korvath(args);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.status, 2) << line << "\n" << r.out;
        EXPECT_FALSE(r.out.empty()) << line;
    }
    EXPECT_FALSE(std::filesystem::exists(src_ / "out.iso"));
    EXPECT_FALSE(std::filesystem::exists(Backing('V'))) << "no drive was opened";
}

TEST_F(Cli, EveryCommandHasItsHelp) {
    Recorders("V cd-r");
    for (const char* cmd : {"drives", "info", "burn", "write-image", "burn-image", "erase", "load",
                            "eject", "lock", "unlock", "vdisc"}) {
        RunResult r = Korvath({cmd, "--help"});
        EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, std::string("korvath-cli ") + cmd)) << r.out;
    }
    RunResult top = Korvath({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char* part : {"--drive", "--trace", "--aspi-only", "--quiet", "burn-image"})
        EXPECT_TRUE(Has(top.out, part)) << part;
}

// ---- drives and their discs

TEST_F(Cli, DrivesAndInfoOfVirtualRecorders) {
    Recorders("V dvd+rw; W cd-r; X none");
    RunResult drives = Korvath({"drives"});
    ASSERT_EQ(drives.status, 0) << drives.out;
    EXPECT_TRUE(std::regex_search(drives.out, std::regex("0  V:  .*KORVATH")));
    EXPECT_TRUE(std::regex_search(drives.out, std::regex("1  W:  .*VIRTUAL RECORDER")));
    EXPECT_TRUE(Has(drives.out, "2  X:"));

    // By letter and by index, the same drive.
    for (const char* drive : {"W", "w:", "1"}) {
        RunResult info = Korvath({"--drive", drive, "info"});
        ASSERT_EQ(info.status, 0) << drive << "\n" << info.out;
        EXPECT_TRUE(Has(info.out, "drive:          W:")) << info.out;
        EXPECT_TRUE(Has(info.out, "disc:           CD-R\n")) << info.out;
        EXPECT_TRUE(Has(info.out, "writable:       yes")) << info.out;
        EXPECT_TRUE(Has(info.out, "rewritable:     no")) << info.out;
        EXPECT_TRUE(Has(info.out, "free:           359847 blocks")) << info.out;
        EXPECT_TRUE(std::regex_search(info.out, std::regex("writes: .*CD-RW.*DVD\\+R DL")));
        EXPECT_TRUE(std::regex_search(info.out, std::regex("write speed: +max [0-9]+ kB/s")));
    }
    // Without --drive: the first drive.
    EXPECT_TRUE(Has(Korvath({"info"}).out, "disc:           DVD+RW"));

    RunResult empty = Korvath({"--drive", "X", "info"});
    EXPECT_EQ(empty.status, 0) << "an empty drive is still a drive to describe";
    EXPECT_TRUE(
        Has(empty.out, "disc:           none (Not Ready, Medium not present (sense 2/3A/00)"))
        << empty.out;

    RunResult missing = Korvath({"--drive", "Q", "info"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Has(missing.out, "no drive Q:")) << missing.out;
    missing = Korvath({"--drive", "7", "info"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Has(missing.out, "no drive with index 7: 3 drive(s)")) << missing.out;
}

TEST_F(Cli, NoRecorderAtAll) {
    Recorders("");
    for (const char* cmd : {"drives", "info", "eject"}) {
        RunResult r = Korvath({cmd});
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_TRUE(Has(r.out, "no CD/DVD recorder found")) << r.out;
    }
}

TEST_F(Cli, TraceLogOfTheDriveCommands) {
    Recorders("V dvd+rw");
    const std::string log = src_ / "trace.log";
    ASSERT_EQ(Korvath({"--trace", log, "info"}).status, 0);
    const std::string text = ReadFile(log);
    EXPECT_TRUE(Has(text, "Version : 1.21")) << text;
    EXPECT_TRUE(Has(text, "INQUIRY")) << text;

    RunResult r = Korvath({"--trace", src_ / "no/such/folder/trace.log", "drives"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "cannot create the trace log")) << r.out;

    RunResult aspi = Korvath({"--aspi-only", "drives"});
    EXPECT_EQ(aspi.status, 0) << aspi.out;
    EXPECT_TRUE(Has(aspi.out, "V:")) << aspi.out;
}

TEST_F(Cli, TrayCommands) {
    Recorders("W cd-r");
    RunResult r = Korvath({"--drive", "W", "eject"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(Korvath({"--drive", "W", "vdisc", "show"}).out, "tray open"));
    EXPECT_TRUE(Has(Korvath({"--drive", "W", "info"}).out, "disc:           none"));

    r = Korvath({"--drive", "W", "load"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "359847 free blocks on disc.\n");
    EXPECT_TRUE(Has(Korvath({"--drive", "W", "vdisc", "show"}).out, "tray closed"));

    EXPECT_EQ(Korvath({"--drive", "W", "lock"}).status, 1) << "a lock would end with the program";
    EXPECT_EQ(Korvath({"--drive", "W", "unlock"}).status, 0);
}

TEST_F(Cli, VdiscChangesTheDiscOfTheDriveGiven) {
    Recorders("V dvd+rw; W cd-r");
    RunResult r = Korvath({"--drive", "1", "vdisc", "replace", "cd-rw"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(Korvath({"--drive", "W", "info"}).out, "disc:           CD-RW"));
    EXPECT_TRUE(Has(Korvath({"info"}).out, "disc:           DVD+RW")) << "V is left alone";
    EXPECT_EQ(Korvath({"vdisc", "create", "floppy"}).status, 2) << "the tool's own usage error";
}

// ---- image files

TEST_F(Cli, WriteImageOfFoldersAndFilesInOrder) {
    Recorders("V dvd+rw");
    src_.Write("docs/readme.txt", "read me");
    src_.Write("docs/sub/deep.txt", "deep");
    src_.Write("single.txt", "single");
    const std::string out = src_ / "out/disc.iso";
    std::filesystem::create_directories(src_ / "out");

    RunResult r = Korvath(
        {"write-image", out, src_ / "docs/", src_ / "single.txt", "--label", "MY_DISC", "--udf"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Done: ")) << r.out;
    // A folder's contents go to the root; the file beside them.
    const std::string files = Files(out);
    EXPECT_TRUE(Has(files, "/readme.txt\n")) << files;
    EXPECT_TRUE(Has(files, "/sub/deep.txt\n")) << files;
    EXPECT_TRUE(Has(files, "/single.txt\n")) << files;
    EXPECT_TRUE(Has(kvtest::Run({"isoinfo", "-d", "-i", out}).out, "Volume id: MY_DISC"));

    // --save-path keeps the folder's own path; --no-joliet leaves only ISO 9660.
    r = Korvath({"write-image", "--save-path", "--no-joliet", out, src_ / "docs"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string iso = Files(out, 0, false);
    EXPECT_TRUE(Has(iso, "/DOCS/README.TXT")) << iso;
    EXPECT_TRUE(Has(kvtest::Run({"isoinfo", "-d", "-i", out}).out, "NO Joliet present"));
}

TEST_F(Cli, WriteImageRefusesWhatWouldLoseData) {
    Recorders("V dvd+rw");
    const std::string folder = src_.MakeDir("docs");
    src_.Write("docs/a.txt", "keep me");
    ExpectFailures({
        {{"write-image", src_ / "x.iso", src_ / "missing"}, "missing: No such file or directory"},
        {{"write-image", src_ / "docs/a.txt", src_ / "docs/a.txt"}, "the same file as"},
        {{"write-image", src_ / "docs/new.iso", folder}, "would be inside"},
        {{"write-image", src_ / "no/folder/x.iso", folder}, "cannot create"},
        {{"write-image", "--boot", src_ / "docs/a.txt", src_ / "x.iso", folder},
         "a boot image is one sector"},
        {{"write-image", "--boot", src_ / "nope.img", src_ / "x.iso", folder},
         "boot image " + src_ / "nope.img" + ": No such file or directory"},
        {{"write-image", "--boot", folder, src_ / "x.iso", folder},
         "boot image " + folder + ": a folder, not a file"},
        {{"write-image", "--boot", "/dev/null", src_ / "x.iso", folder},
         "boot image /dev/null: a character device, not a file"},
        {{"write-image", src_ / "x.iso", "/dev/null"},
         "/dev/null: a character device, neither a file nor a folder"},
    });
    EXPECT_EQ(ReadFile(src_ / "docs/a.txt"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(src_ / "docs/new.iso"));
    EXPECT_FALSE(std::filesystem::exists(src_ / "x.iso"));
}

// What a disc cannot hold, or would hold wrongly, is left out and named
// before anything is written; the rest goes on as the engine adds it.
TEST_F(Cli, LeftOutEntriesAreNamedBeforeWriting) {
    Recorders("V dvd+rw");
    const std::string dir = src_.MakeDir("src");
    src_.Write("src/Notes.txt", "upper");
    src_.Write("src/notes.txt", "lower");
    src_.Write("src/A/x.txt", "x");
    src_.Write("src/a/y.txt", "y");
    src_.Write("src/sub/file.txt", "file");
    src_.Write("src/" + std::string(99, 'n'), "long");
    src_.Write("src/" + std::string(94, 'k') + ".txt", "just fits");
    ASSERT_EQ(mkfifo((src_ / "src/pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("/nonexistent/target", src_ / "src/dangling");
    std::filesystem::create_symlink("..", src_ / "src/sub/loop");
    std::filesystem::create_symlink("../..", src_ / "src/sub/up");
    std::filesystem::create_symlink("../Notes.txt", src_ / "src/sub/link.txt");
    const std::string elsewhere = src_.MakeDir("elsewhere");
    src_.Write("elsewhere/far.txt", "far");
    std::filesystem::create_symlink(elsewhere, src_ / "src/sub/far");
    const bool root = geteuid() == 0;  // root reads every folder
    if (!root) {
        src_.Write("src/locked/secret.txt", "s");
        std::filesystem::permissions(src_ / "src/locked", std::filesystem::perms::none);
    }

    const std::string out = src_ / "out.iso";
    const std::string trace = src_ / "trace.log";
    // Without Rock Ridge: names longer than 98 characters and links not followed
    // cannot be kept.
    RunResult r = Korvath({"--trace", trace, "write-image", "--no-rock-ridge", out, dir});
    if (!root) std::filesystem::permissions(src_ / "src/locked", std::filesystem::perms::owner_all);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> warnings = {
        "src/notes.txt: differs from Notes.txt only in letter case; only one of the two goes",
        "src/a: differs from the folder A only in letter case; their contents are merged",
        "src/" + std::string(99, 'n') + ": the name is longer than 98 characters; left out",
        "src/pipe: a FIFO; left out",
        "src/dangling: a symbolic link to nothing (No such file or directory); left out",
        "src/sub/loop: a symbolic link to " + std::filesystem::canonical(dir).string() +
            ", which contains it (a cycle); left out",
        "src/sub/up: a symbolic link to " + std::filesystem::canonical(src_.path()).string() +
            ", which contains it (a cycle); left out",
    };
    if (!root) warnings.push_back("src/locked: the folder cannot be read (Permission denied)");
    const std::string log = ReadFile(trace);
    for (const std::string& w : warnings) {
        EXPECT_TRUE(Has(r.out, "korvath-cli: warning: " + src_.path() + "/" + w)) << w << "\n"
                                                                                  << r.out;
        EXPECT_TRUE(Has(log, w)) << w;
    }
    EXPECT_TRUE(Has(r.out, std::to_string(warnings.size()) + " entries left out or changed"))
        << r.out;
    EXPECT_LT(r.out.find("entries left out"), r.out.find("Writing "))
        << "before anything is written";

    const std::string files = Files(out);
    for (const std::string& f : std::vector<std::string>{
             "/Notes.txt", "/A/x.txt", "/A/y.txt", "/sub/file.txt", "/sub/link.txt",
             "/sub/far/far.txt", "/" + std::string(94, 'k') + ".txt"})
        EXPECT_TRUE(Has(files, f + "\n")) << f << "\n" << files;
    for (const char* f : {"pipe", "dangling", "loop", "up/", "locked", "nnnnnnnnnn"})
        EXPECT_FALSE(Has(files, f)) << f << "\n" << files;

    // --no-follow-links leaves every link out and says so.
    r = Korvath({"write-image", "--no-rock-ridge", "--no-follow-links", out, dir});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* link : {"dangling", "sub/loop", "sub/up", "sub/link.txt", "sub/far"})
        EXPECT_TRUE(
            Has(r.out, std::string(link) + ": a symbolic link; left out (--no-follow-links)"))
            << link << "\n"
            << r.out;
    EXPECT_FALSE(Has(Files(out), "link.txt"));
}

// A file name that is no valid UTF-8 is read by its own bytes; the disc shows
// the replacement character in place of the stray byte.
TEST_F(Cli, ANameThatIsNoUtf8IsReadByItsOwnBytes) {
    Recorders("V dvd+rw");
    src_.Write("docs/good.txt", "good");
    src_.Write("docs/bad\xFF.txt", "bad name, good data");
    const std::string out = src_ / "out.iso";
    RunResult r = Korvath({"write-image", out, src_ / "docs"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string image = ReadFile(out);
    using namespace std::string_literals;
    EXPECT_NE(image.find("\0b\0a\0d\xFF\xFD\0.\0t\0x\0t"s), std::string::npos)
        << "the Joliet name holds U+FFFD";
    EXPECT_NE(image.find("bad name, good data"), std::string::npos);
}

// ---- burning

TEST_F(Cli, BurnsFoldersOntoAVirtualDisc) {
    Recorders("W dvd+r");
    src_.Write("docs/readme.txt", "read me");
    src_.Write("note.txt", "a note");
    RunResult r =
        Korvath({"--drive", "W", "burn", "--label", "FIRST", src_ / "docs", src_ / "note.txt"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "onto W: (DVD+R)")) << r.out;
    const std::string files = Files(Backing('W'));
    EXPECT_TRUE(Has(files, "/readme.txt\n")) << files;
    EXPECT_TRUE(Has(files, "/note.txt\n")) << files;

    RunResult info = Korvath({"--drive", "W", "info"});
    EXPECT_TRUE(Has(info.out, "sessions:       1")) << info.out;
    RunResult show = Korvath({"--drive", "W", "vdisc", "show"});
    EXPECT_TRUE(Has(show.out, "disc appendable, 2 session(s)")) << show.out;

    // --close-disc: nothing can follow.
    r = Korvath({"--drive", "W", "burn", "--new-session", "--close-disc", src_ / "note.txt"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(Korvath({"--drive", "W", "vdisc", "show"}).out, "disc finalised")) << r.out;
    r = Korvath({"--drive", "W", "burn", src_ / "note.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "cannot be written: it is closed or full")) << r.out;
}

// --import-session: the new session repeats the last one's files.
TEST_F(Cli, ImportSessionKeepsTheFilesOfTheLastSession) {
    Recorders("W dvd+r");
    src_.Write("first.txt", "first");
    src_.Write("second.txt", "second");
    ASSERT_EQ(Korvath({"-q", "--drive", "W", "burn", src_ / "first.txt"}).status, 0);
    const std::string start = BurnImportingTheFirstSession('W', src_ / "second.txt");
    ASSERT_FALSE(start.empty());
    const std::string files = kvtest::Run({"xorriso", "-abort_on", "FATAL", "-load", "sbsector",
                                           start, "-indev", Backing('W'), "-ls", "/"})
                                  .out;
    EXPECT_TRUE(Has(files, "'first.txt'")) << files;
    EXPECT_TRUE(Has(files, "'second.txt'")) << files;
}

// A disc whose session another program wrote without Joliet: its files are
// imported from the ISO 9660 tree; a session whose trees list nothing stops the
// burn before anything is written.
TEST_F(Cli, ImportSessionOfADiscWithoutJoliet) {
    Recorders("W cd-r; X cd-r");
    src_.Write("old/Old File.txt", "old");
    src_.MakeDir("nothing");
    src_.Write("new.txt", "new");
    std::filesystem::create_directories(home_.path() + "/data/korvath");
    ASSERT_EQ(WriteWithImageWriter("xorriso", {}, src_ / "old", Backing('W')).status, 0);
    ASSERT_EQ(WriteWithImageWriter("genisoimage", {}, src_ / "nothing", Backing('X')).status, 0);

    const std::string start = BurnImportingTheFirstSession('W', src_ / "new.txt");
    ASSERT_FALSE(start.empty());
    const std::string files = Files(Backing('W'), std::stoi(start));
    EXPECT_TRUE(Has(files, "/Old File.txt")) << files;
    EXPECT_TRUE(Has(files, "/new.txt")) << files;

    const std::string before = ReadFile(Backing('X'));
    RunResult r = Korvath({"--drive", "X", "burn", "--import-session", src_ / "new.txt"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "importing the last session failed")) << r.out;
    EXPECT_TRUE(Has(r.out, "No files or folders found in the disc's session")) << r.out;
    EXPECT_EQ(ReadFile(Backing('X')), before) << "nothing is written";
}

// Refusals before the disc is touched: a test write the medium cannot
// simulate, and a session that would hide the disc's earlier files.
TEST_F(Cli, GuardsBeforeTheDiscIsTouched) {
    Recorders("W dvd+r; P dvd+rw; M dvd-ram; C cd-rw");
    src_.Write("first.txt", "first");
    src_.Write("second.txt", "second");
    for (const char* drive : {"W", "P", "M"}) {
        const std::string before = Korvath({"--drive", drive, "vdisc", "show"}).out;
        RunResult r = Korvath({"--drive", drive, "burn", "--test-write", src_ / "first.txt"});
        EXPECT_EQ(r.status, 1) << drive << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, "have no test write: the drive would record for real")) << r.out;
        EXPECT_EQ(Korvath({"--drive", drive, "vdisc", "show"}).out, before) << drive;
    }

    ASSERT_EQ(Korvath({"-q", "--drive", "W", "burn", src_ / "first.txt"}).status, 0);
    const std::string once = Korvath({"--drive", "W", "vdisc", "show"}).out;
    ExpectFailures({
        {{"--drive", "W", "burn", src_ / "second.txt"},
         "the disc in W: already holds 1 session; a new session without --import-session shows "
         "only the new files"},
        {{"--drive", "W", "burn-image", src_ / "second.txt"}, "already holds 1 session"},
    });
    EXPECT_EQ(Korvath({"--drive", "W", "vdisc", "show"}).out, once);
    RunResult r = Korvath({"--drive", "W", "burn", "--new-session", src_ / "second.txt"});
    ASSERT_EQ(r.status, 0) << r.out;

    // --import-session on a blank disc: nothing to import stops, unless allowed.
    r = Korvath({"--drive", "C", "burn", "--import-session", src_ / "first.txt"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "nothing to import: the disc in C: holds no session")) << r.out;
    EXPECT_TRUE(Has(Korvath({"--drive", "C", "vdisc", "show"}).out, "disc blank"));
    r = Korvath({"--drive", "C", "burn", "--import-session", "--allow-empty", src_ / "first.txt"});
    EXPECT_EQ(r.status, 0) << r.out;

    // With the earlier files imported, standard output stays empty; --verbose
    // lists them on standard error.
    r = Stdout({"--drive", "C", "burn", "--import-session", src_ / "second.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "nothing but requested output on standard output";
    r = Korvath({"-v", "--drive", "C", "burn", "--import-session", src_ / "second.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "first.txt")) << r.out;
}

TEST_F(Cli, TestWriteLeavesTheDiscBlank) {
    Recorders("W cd-r");
    src_.Write("note.txt", "a note");
    RunResult r = Korvath({"--drive", "W", "burn", "--test-write", "--speed", "8x", "--opc",
                           "--no-underrun-protection", "--buffer", "4M", src_ / "note.txt"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "as a test write")) << r.out;
    EXPECT_TRUE(Has(r.out, "Simulated: nothing was recorded on W:.")) << r.out;
    EXPECT_FALSE(Has(r.out, "Done:")) << r.out;
    EXPECT_TRUE(Has(Korvath({"--drive", "W", "vdisc", "show"}).out, "disc blank"));
}

TEST_F(Cli, BurnFailuresSayWhyAndWriteNothing) {
    Recorders("C cd-r; E none; R dvd-rom " + src_.WriteSized("rom.iso", 64 * 2048));
    const std::string big = src_.WriteSized("big.bin", 800'000'000, true);
    ExpectFailures({
        {{"--drive", "C", "burn", src_ / "missing"}, "missing: No such file or directory"},
        {{"--drive", "C", "burn", big}, "but the disc in C: has 359847 free"},
        {{"--drive", "E", "burn", src_ / "rom.iso"},
         "E: is not ready: Not Ready, Medium not present (sense 2/3A/00)"},
        {{"--drive", "R", "burn", src_ / "rom.iso"},
         "(DVD-ROM) cannot be written: it is read-only"},
        {{"--drive", "C", "burn-image", src_ / "missing.iso"}, "missing.iso: no such file"},
        {{"--drive", "C", "burn-image", big}, "has 359847 free"},
    });
    EXPECT_TRUE(Has(Korvath({"--drive", "C", "vdisc", "show"}).out, "disc blank"));
}

// A CD-ROM or DVD-ROM drive writes nothing: burn, burn-image and erase are
// refused in words before any command that writes is sent, and info does not
// call its disc writable.
TEST_F(Cli, AReadOnlyDriveIsRefusedBeforeAnythingIsSent) {
    Recorders("V dvd+r readonly; U dvd+rw readonly");
    const std::string file = src_.Write("note.txt", "a note");
    const std::string log = src_ / "trace.log";
    ExpectFailures({
        {{"--trace", log, "--drive", "V", "burn", file},
         "V: is a CD/DVD-ROM drive and cannot write discs"},
        {{"--drive", "V", "burn", "--dry-run", file}, "V: is a CD/DVD-ROM drive"},
        {{"--drive", "V", "burn-image", file}, "V: is a CD/DVD-ROM drive"},
        {{"--drive", "U", "erase"}, "U: is a CD/DVD-ROM drive and cannot write discs"},
    });
    const std::string trace = ReadFile(log);
    for (const char* command : {"MODE SELECT", "WRITE (10)", "CLOSE TRACK", "SYNCHRONIZE"})
        EXPECT_FALSE(Has(trace, command)) << command << "\n" << trace;
    EXPECT_TRUE(Has(Korvath({"--drive", "V", "vdisc", "show"}).out, "disc blank"));
    RunResult info = Korvath({"--drive", "V", "info"});
    EXPECT_TRUE(Has(info.out, "writable:       no (the drive cannot write discs)")) << info.out;
    EXPECT_TRUE(Has(info.out, "can write:      no")) << info.out;
    EXPECT_TRUE(Has(Korvath({"--drive", "V", "info", "--json"}).out, "\"writable\": false"));
}

// Paths that hold no file would spend a session on an empty file system: the
// burn is refused unless asked for (--allow-empty is another matter: an import
// that finds nothing).
TEST_F(Cli, AnEmptyCompilationIsBurnedOnlyWhenAskedFor) {
    Recorders("W cd-r");
    const std::string empty = src_.MakeDir("empty/inner");
    ExpectFailures({
        {{"--drive", "W", "burn", src_ / "empty"},
         "nothing to burn: the paths given hold no files; --allow-empty-compilation"},
        {{"--drive", "W", "burn", "--save-path", src_ / "empty"}, "nothing to burn"},
        {{"--drive", "W", "burn", "--import-session", "--allow-empty", src_ / "empty"},
         "nothing to burn"},
    });
    EXPECT_TRUE(Has(Korvath({"--drive", "W", "vdisc", "show"}).out, "disc blank"));
    RunResult r = Korvath({"--drive", "W", "burn", "--allow-empty-compilation", src_ / "empty"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(Korvath({"--drive", "W", "vdisc", "show"}).out, "disc appendable"));
}

// A write the drive refuses: exit 1, and how far the recording came.
TEST_F(Cli, AFailedWriteEndsWithStatusOne) {
    Recorders("W dvd+r mediumerror=100");
    const std::string file = src_.WriteSized("data.bin", 3'000'000);
    RunResult r = Korvath({"--drive", "W", "burn", file});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "korvath-cli: burn failed")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("it stopped after 96 of [0-9]+ sectors")))
        << r.out;
    // The reason survives the recording's end: the command and its sense in words.
    EXPECT_TRUE(
        Has(r.out, "the drive refused WRITE (10): Medium Error, Write error (sense 3/0C/00)"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "--trace FILE logs")) << "the reason is known";
    EXPECT_FALSE(Has(r.out, "Done:")) << r.out;
    EXPECT_TRUE(Has(r.out, "files that reached the disc in full read back")) << r.out;

    // A first write that fails leaves a closed session holding nothing, and
    // says so with the way on that hides no file.
    Recorders("X dvd-r mediumerror=16");
    r = Korvath({"--drive", "X", "burn", file});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "it stopped after 0 of")) << r.out;
    EXPECT_TRUE(Has(r.out, "which is nothing: readers find no files in it, and burn --new-session"))
        << r.out;
}

// Another program opens the tray while the burn writes: the failed write is
// named with the drive's answer, and the closing, which reached no disc, is
// not said to have closed the session.
TEST_F(Cli, ATrayOpenedDuringTheBurnIsNamedAndNothingIsSaidClosed) {
    const std::string file = src_.WriteSized("data.bin", 30'000'000);
    Recorders("W dvd-r trayopen=2A:20; X cd-r trayopen=2A:20");
    for (const std::string drive : {"W", "X"}) {
        RunResult r = Korvath({"--drive", drive, "burn", file});
        EXPECT_EQ(r.status, 1) << drive << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, "the drive refused WRITE (10): Unit Attention")) << r.out;
        EXPECT_TRUE(Has(r.out, "The closing on " + drive + ": did not end")) << r.out;
        EXPECT_FALSE(Has(r.out, "was closed with what was written")) << r.out;
    }
}

// On a CD-R, and on the default disc (a blank DVD+RW), which burn-image formats
// as burn does.
TEST_F(Cli, BurnImageRecordsAnImageFile) {
    Recorders("W cd-r; V dvd+rw");
    src_.Write("docs/readme.txt", "read me");
    const std::string image = src_ / "docs.iso";
    ASSERT_EQ(Korvath({"-q", "write-image", image, src_ / "docs"}).status, 0);
    for (char drive : {'W', 'V'}) {
        RunResult r = Korvath({"--drive", std::string(1, drive), "burn-image", image});
        ASSERT_EQ(r.status, 0) << drive << ": " << r.out;
        EXPECT_TRUE(Has(Files(Backing(drive)), "/readme.txt")) << r.out;
        EXPECT_TRUE(
            Has(Korvath({"--drive", std::string(1, drive), "info"}).out, "sessions:       1"));
    }
}

// An image file that is no whole number of chunks is padded to one: the count
// the disc gets is the one stated from the first line to the last.
TEST_F(Cli, BurnImageStatesOneSectorCount) {
    Recorders("W dvd+r");
    const std::string image = src_.WriteSized("odd.img", 100'000);  // 49 sectors
    RunResult r = Korvath({"--drive", "W", "burn-image", image});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Its 49 sectors are padded with zeros to 64")) << r.out;
    EXPECT_TRUE(Has(r.out, "(0.1 MB, 64 sectors) onto W:")) << r.out;
    EXPECT_TRUE(Has(r.out, "Done: 0.1 MB (64 sectors) recorded on W:")) << r.out;
    EXPECT_TRUE(std::regex_search(Korvath({"--drive", "W", "vdisc", "show"}).out,
                                  std::regex("track 1  session 1  start 0 .* written 64 ")));
}

TEST_F(Cli, EraseBlanksARewritableDiscOnly) {
    Recorders("C cd-rw; R cd-r");
    src_.Write("note.txt", "a note");
    ASSERT_EQ(Korvath({"-q", "--drive", "C", "burn", src_ / "note.txt"}).status, 0);
    ASSERT_TRUE(Has(Korvath({"--drive", "C", "vdisc", "show"}).out, "disc appendable"));

    RunResult r = Korvath({"--drive", "C", "erase"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Quickly erasing the CD-RW in C:")) << r.out;
    EXPECT_TRUE(Has(r.out, "erasing  0:0")) << "elapsed time while the drive works";
    EXPECT_TRUE(Has(Korvath({"--drive", "C", "vdisc", "show"}).out, "disc blank"));

    r = Korvath({"--drive", "R", "erase", "--full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "the disc in R: (CD-R) is not rewritable")) << r.out;
    EXPECT_TRUE(Has(r.out, "DVD-RAM and BD-RE discs can be erased")) << r.out;
}

// A format, the closing and a blank run in the drive with nothing written
// meanwhile: each shows its name, its time and the percentage the drive
// reports (the recorders report 0% and then 50% while it runs).
TEST_F(Cli, LongDriveOperationsShowWhereTheyAre) {
    Recorders("V dvd+rw inprogress=04:2; R cd-r inprogress=35:2; E cd-rw inprogress=A1:2");
    src_.Write("note.txt", "a note");
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"--drive", "V", "burn", src_ / "note.txt"}, "formatting the disc  0:[0-9]{2} +50%\n"},
        {{"--drive", "R", "burn", src_ / "note.txt"}, "closing the session  0:[0-9]{2} +50%\n"},
        {{"--drive", "E", "erase"}, "erasing  0:[0-9]{2} +50%\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--progress-interval", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = Korvath(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex(c.line))) << c.line << "\n" << r.out;
    }
}

// Plain lines, one per interval, when the output is not a terminal; none with --quiet.
TEST_F(Cli, ProgressLinesOnAPipe) {
    // The first writes wait for the drive (100 ms each), so that the burn lasts
    // several intervals however fast the machine writes.
    Recorders("W dvd+r longwrite=2A:4");
    const std::string big = src_.WriteSized("big.bin", 300'000'000, true);
    RunResult r =
        Korvath({"--drive", "W", "--progress-interval", "0.05", "burn", "--buffer", "2M", big});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(Has(r.out, "\r")) << "no redrawing on a pipe";
    const std::regex line(
        "burning  [0-9.]+ MB / [0-9.]+ MB +[0-9]+% +[0-9.]+ MB/s  [^\n]*buffer +[0-9]+%  drive +"
        "([0-9]+%|--)\n");
    const auto n = std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), line),
                                 std::sregex_iterator());
    EXPECT_GE(n, 2) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("([0-9.]+ MB) / \\1  100%.* in all"))) << r.out;

    src_.Write("note.txt", "a note");
    r = Korvath({"--quiet", "write-image", src_ / "x.iso", src_ / "note.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "--quiet prints nothing on success";
}

// One program at a time changes what a recorder holds: while a burn runs,
// another program's burn, erase, import, tray command and media change are
// refused before they do anything; queries are answered.
TEST_F(Cli, ARecorderInUseRefusesOtherProgramsButAnswersQueries) {
    // Every write waits for a while: the burn stays under way.
    Recorders("W cd-rw longwrite=2A:300");
    src_.Write("first.txt", "first");
    src_.Write("second.txt", "second");
    Background burn(
        Argv({"--drive", "W", "--progress-interval", "0.05", "burn", src_ / "first.txt"}),
        std::regex("burning  [0-9.]+ MB"));
    ASSERT_TRUE(burn.ready()) << burn.out;

    ExpectFailures({
        {{"--drive", "W", "burn", src_ / "second.txt"}, "W: is in use by another program"},
        {{"--drive", "W", "burn", "--import-session", src_ / "second.txt"},
         "W: is in use by another program"},
        {{"--drive", "W", "erase"}, "W: is in use by another program"},
        {{"--drive", "W", "eject"}, "W: is in use by another program"},
        {{"--drive", "W", "vdisc", "replace", "cd-r"}, "W: is in use by another program"},
        {{"--drive", "W", "vdisc", "eject"}, "W: is in use by another program"},
    });
    // The refusal is said once, in words: no system code repeats it.
    RunResult second = Korvath({"--drive", "W", "burn", src_ / "second.txt"});
    EXPECT_FALSE(Has(second.out, "system:")) << second.out;
    RunResult info = Korvath({"--drive", "W", "info"});
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_TRUE(Has(info.out, "disc:           CD-RW")) << info.out;
    EXPECT_EQ(Korvath({"drives"}).status, 0);

    burn.Finish(SIGINT);
    EXPECT_FALSE(Has(burn.out, "in use")) << burn.out;
    // Freed when the burn ended.
    RunResult replaced = Korvath({"--drive", "W", "vdisc", "replace", "cd-r"});
    EXPECT_EQ(replaced.status, 0) << replaced.out;
    EXPECT_TRUE(Has(Korvath({"--drive", "W", "info"}).out, "disc:           CD-R\n"));
}

// Ctrl-C during a burn: Abort, the closing steps, a readable closed session, status 1.
TEST_F(Cli, InterruptDuringABurnClosesTheSession) {
    Recorders("W dvd-r");
    const std::string big = src_.WriteSized("big.bin", 2'000'000'000, true);
    Interrupted r = InterruptMidway(
        Argv({"--drive", "W", "--progress-interval", "0.05", "burn", "--buffer", "2M", big}),
        "burning");
    ASSERT_TRUE(r.sent) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "Interrupted: stopping")) << r.out;
    EXPECT_TRUE(Has(r.out, "Aborted by user")) << r.out;
    EXPECT_FALSE(Has(r.out, "100%")) << "the count stops where the burn stopped";
    EXPECT_TRUE(Has(r.out, "The session on W: was closed with what was written before the stop"))
        << r.out;

    // The session was closed: the disc is appendable and its files readable.
    RunResult show = Korvath({"--drive", "W", "vdisc", "show"});
    EXPECT_TRUE(Has(show.out, "disc appendable, 2 session(s)")) << show.out;
    EXPECT_TRUE(std::regex_search(show.out, std::regex("track 1  session 1 .* closed")))
        << show.out;
    EXPECT_TRUE(Has(Files(Backing('W')), "/big.bin")) << show.out;
}

// Ctrl-C once every sector is written stops nothing: the drive closes the
// session, and the burn ends well and says so. It also says what a second one
// does, and the second (here SIGTERM) leaves the session open at once instead
// of waiting minutes for the drive.
TEST_F(Cli, InterruptsAfterTheLastSectorWasWritten) {
    // S: stays "not ready, closing" for some 200 s after the close.
    Recorders("R cd-r inprogress=35:2; S cd-r inprogress=5B:40");
    src_.Write("note.txt", "a note");
    auto closing = [&](const char* drive, const char* phase) {
        return std::make_unique<Background>(
            Argv({"--drive", drive, "--progress-interval", "0.05", "burn", src_ / "note.txt"}),
            std::regex(phase));
    };
    auto once = closing("R", "closing the session");
    ASSERT_TRUE(once->ready()) << once->out;
    EXPECT_EQ(once->Finish(SIGINT), 0) << once->out;
    EXPECT_TRUE(Has(once->out, "Interrupted after the last sector was written")) << once->out;
    EXPECT_TRUE(Has(once->out, "The session on R: is complete and closed; the disc is good."))
        << once->out;
    EXPECT_FALSE(Has(once->out, "Aborted")) << once->out;
    const std::string show = Korvath({"--drive", "R", "vdisc", "show"}).out;
    EXPECT_TRUE(std::regex_search(show, std::regex("track 1  session 1 .* closed"))) << show;
    EXPECT_EQ(Files(Backing('R')), "/note.txt\n");

    auto twice = closing("S", "closing the session  0:0[1-9]");
    ASSERT_TRUE(twice->ready()) << twice->out;
    ASSERT_TRUE(twice->Signal(SIGINT, std::regex("Ctrl-C again leaves the session open[^\n]*\n")))
        << twice->out;
    EXPECT_TRUE(Has(twice->out,
                    "most readers show no files of a session that is not closed, and the next "
                    "burn onto this disc closes it"))
        << twice->out;
    EXPECT_EQ(twice->Finish(SIGTERM), 1) << "-1: still waiting for the drive\n" << twice->out;
    EXPECT_TRUE(Has(twice->out, "leaving the session open")) << twice->out;
    EXPECT_TRUE(Has(twice->out, "The closing on S: was stopped")) << twice->out;
    EXPECT_FALSE(Has(twice->out, "Still waiting")) << twice->out;
}

// A stopped append says where the disc stands: readers keep finding the files
// recorded before, through the session before (write-once) or the disc's
// start (overwritable).
TEST_F(Cli, AStoppedAppendSaysTheDiscKeepsTheFilesBefore) {
    Recorders("W dvd+r; V dvd+rw");
    src_.Write("first.txt", "first");
    const std::string big = src_.WriteSized("big.bin", 2'000'000'000, true);
    const struct {
        const char* drive;
        const char* told;
    } cases[] = {
        {"W",
         "The new session on W: was left open: readers still find the files of the session "
         "before it"},
        {"V", "The start of the disc in V: still leads readers to the files recorded before"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Korvath({"-q", "--drive", c.drive, "burn", src_ / "first.txt"}).status, 0);
        Interrupted r = InterruptMidway(Argv({"--drive", c.drive, "--progress-interval", "0.05",
                                              "burn", "--import-session", "--buffer", "2M", big}),
                                        "burning");
        ASSERT_TRUE(r.sent) << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Has(r.out, c.told)) << r.out;
        EXPECT_EQ(Files(Backing(c.drive[0])), "/first.txt\n");
    }
}

// A burn killed during an append leaves its session open. The next append
// closes it (and says so in the trace log), imports the last complete session
// and starts its own session at its own track: readers of the last session see
// the first session's files and the new ones, nothing of the killed burn.
TEST_F(Cli, AnAppendAfterAKilledBurnClosesWhatItLeft) {
    Recorders("W dvd+r");
    src_.Write("first.txt", "first");
    src_.Write("third.txt", "third");
    ASSERT_EQ(Korvath({"-q", "--drive", "W", "burn", src_ / "first.txt"}).status, 0);
    const std::string big = src_.WriteSized("big.bin", 2'000'000'000, true);
    Interrupted killed = InterruptMidway(Argv({"--drive", "W", "--progress-interval", "0.05",
                                               "burn", "--import-session", "--buffer", "2M", big}),
                                         "burning", SIGKILL);
    ASSERT_TRUE(killed.sent) << killed.out;
    EXPECT_EQ(killed.status, -1) << killed.out;

    const std::string log = src_ / "trace.log";
    RunResult r =
        Korvath({"--trace", log, "--drive", "W", "burn", "--import-session", src_ / "third.txt"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Imported session 1: 1 files")) << r.out;
    const std::string trace = ReadFile(log);
    EXPECT_TRUE(Has(trace, "session 2 (last track 2) is incomplete")) << trace;
    EXPECT_TRUE(Has(trace, "session 2 closed")) << trace;

    std::smatch m;
    const std::string show = Korvath({"--drive", "W", "vdisc", "show"}).out;
    ASSERT_TRUE(std::regex_search(show, m, std::regex("session 3  start ([0-9]+)"))) << show;
    EXPECT_TRUE(std::regex_search(
        show, std::regex("track 3  session 3  start " + m[1].str() + " .* closed")))
        << show;
    const std::string files = Files(Backing('W'), std::stoi(m[1].str()));
    EXPECT_EQ(files, "/first.txt\n/third.txt\n") << files;
}

// An image goes to block 0, so a disc recorded in sessions takes it only
// blank: one whose first burn was killed is refused as it is, instead of
// having its open session closed (its reserved track spent) and then failing.
TEST_F(Cli, AnImageIsRefusedOnADiscAKilledBurnLeftOpen) {
    Recorders("W dvd-r");
    src_.Write("x.txt", "x");
    ASSERT_EQ(Korvath({"-q", "write-image", src_ / "x.iso", src_ / "x.txt"}).status, 0);
    const std::string big = src_.WriteSized("big.bin", 2'000'000'000, true);
    Interrupted killed = InterruptMidway(
        Argv({"--drive", "W", "--progress-interval", "0.05", "burn", "--buffer", "2M", big}),
        "burning", SIGKILL);
    ASSERT_TRUE(killed.sent) << killed.out;
    const std::string before = Korvath({"--drive", "W", "vdisc", "show"}).out;
    ASSERT_TRUE(Has(before, "disc appendable")) << before;
    RunResult r = Korvath({"--drive", "W", "burn-image", src_ / "x.iso"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "Nothing was written: an image is written from the disc's first block"))
        << r.out;
    EXPECT_EQ(Korvath({"--drive", "W", "vdisc", "show"}).out, before);
}

// A drive that keeps answering "long write in progress" (or "operation in
// progress" after a BLANK): Ctrl-C still ends the burn or the erase at once.
TEST_F(Cli, AnInterruptEndsTheWorkOfADriveThatStaysBusy) {
    // F formats a blank DVD+RW for ever; G answers READ DISC INFORMATION with
    // BUSY for ever: both keep the burn's set-up waiting, before any write.
    Recorders(
        "W cd-r longwrite=2A:1000000; E cd-rw inprogress=A1:1000000; F dvd+rw "
        "inprogress=04:1000000; G dvd+rw busy=51:1000000");
    src_.Write("note.txt", "a note");
    const struct {
        std::vector<std::string> args;
        const char* underWay;
        const char* told;
    } cases[] = {
        {{"--drive", "W", "burn", src_ / "note.txt"}, "burning  [0-9.]+ MB", "Aborted by user"},
        {{"--drive", "E", "erase"}, "erasing  [0-9]", "stopping the erase"},
        {{"--drive", "F", "burn", src_ / "note.txt"},
         "formatting the disc",
         "burn interrupted while the disc in F: was set up, before any data"},
        {{"--drive", "G", "burn", src_ / "note.txt"},
         "Burning ",
         "burn interrupted while the disc in G: was set up, before any data"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--progress-interval", "0.05"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Background job(Argv(args), std::regex(c.underWay));
        ASSERT_TRUE(job.ready()) << job.out;
        EXPECT_EQ(job.Finish(SIGINT), 1) << "-1: still running after two minutes\n" << job.out;
        EXPECT_TRUE(Has(job.out, c.told)) << job.out;
    }
}

// The wait for a job ends when the job does, or at Ctrl-C, not at the next
// progress line: with lines an hour apart both runs still end at once.
TEST_F(Cli, TheWaitEndsWithTheJobNotWithTheNextLine) {
    Recorders("W cd-r longwrite=2A:1000000");
    src_.Write("note.txt", "a note");
    const struct {
        std::vector<std::string> args;
        int signal;
        int status;
        const char* told;  // a regular expression
    } cases[] = {
        {{"write-image", src_ / "note.iso", src_ / "note.txt"}, 0, 0, "in all"},
        // The Ctrl-C stops the burn wherever it is: its set-up or its writes.
        {{"--drive", "W", "burn", src_ / "note.txt"},
         SIGINT,
         1,
         "Aborted by user|burn interrupted while the disc in W: was set up"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--progress-interval", "3600"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Background job(Argv(args), std::regex("(Writing|Burning) [^\n]*\n"));
        ASSERT_TRUE(job.ready()) << job.out;
        EXPECT_EQ(job.Finish(c.signal), c.status) << "-1: still waiting\n" << job.out;
        EXPECT_TRUE(std::regex_search(job.out, std::regex(c.told))) << job.out;
    }
}

// Ctrl-C while an image file is written: status 1, no half image left, and an
// image that was there before left as it was.
TEST_F(Cli, InterruptDuringWriteImageRemovesTheImage) {
    Recorders("V dvd+rw");
    // The image writer passes over the zeros of a sparse input at memory speed:
    // a large one keeps the write under way for the progress lines to show it.
    const std::string big = src_.WriteSized("in/big.bin", 8'000'000'000, true);
    for (const bool existed : {false, true}) {
        TempDir dir;
        const std::string out = dir / "disc.iso";
        if (existed) dir.Write("disc.iso", "the image of last week");
        Interrupted r = InterruptMidway(
            Argv({"--progress-interval", "0.05", "write-image", "--buffer", "2M", out, big}),
            "writing");
        ASSERT_TRUE(r.sent) << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Has(r.out, "Removed the incomplete image")) << r.out;
        EXPECT_EQ(std::filesystem::exists(out), existed);
        if (existed) {
            EXPECT_TRUE(Has(r.out, "disc.iso is as it was")) << r.out;
            EXPECT_EQ(ReadFile(out), "the image of last week");
        }
        const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()),
                                           std::filesystem::directory_iterator());
        EXPECT_EQ(entries, existed ? 1 : 0) << "no temporary file left";

        // Written in full, the new image takes the place of the old one.
        src_.Write("small/a.txt", "a");
        ASSERT_EQ(Korvath({"-q", "write-image", out, src_ / "small"}).status, 0);
        EXPECT_TRUE(Has(Files(out), "/a.txt")) << Files(out);
    }
}

// An output that is no regular file is written directly, every byte in order,
// and never removed, even when the write fails.
TEST_F(Cli, WriteImageWritesIntoAFifoAndNeverRemovesADevice) {
    Recorders("V dvd+rw");
    src_.Write("in/a.txt", "a");
    ASSERT_EQ(Korvath({"-q", "write-image", src_ / "plain.iso", src_ / "in"}).status, 0);
    const auto size = std::filesystem::file_size(src_ / "plain.iso");

    const std::string fifo = src_ / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Child reader = Spawn({"/bin/sh", "-c", "wc -c < '" + fifo + "'"});
    RunResult piped = Korvath({"-q", "write-image", fifo, src_ / "in"});
    // A reader still waiting (the image never came) gets the end of the stream.
    const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
    std::string counted;
    char buf[64];
    for (ssize_t n; (n = read(reader.out, buf, sizeof buf)) > 0;) counted.append(buf, n);
    close(reader.out);
    WaitFor(reader.pid);
    EXPECT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(counted, std::to_string(size) + "\n");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    const std::string full = src_ / "full";
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    RunResult r = Korvath({"write-image", full, src_ / "in"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "is the disk full?")) << r.out;
    EXPECT_FALSE(Has(r.out, "Removed")) << r.out;
    EXPECT_TRUE(std::filesystem::is_character_file(full)) << "the device node is still there";
}

// ---- digests and verify

// The value of a "name:  value" line of standard output.
std::string Field(const std::string& out, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("(^|\n)" + name + ": +([^\n]*)"))) return {};
    return m[2].str();
}

// The digest a tool (md5sum, sha256sum) gives of a file.
std::string ToolDigest(const char* tool, const std::string& path) {
    const std::string out = kvtest::Run({tool, path}).out;
    return out.substr(0, out.find(' '));
}

// A hash (md5, sha256) of the first `bytes` of a file, zeros past its end.
std::string HeadDigest(const char* hash, const std::string& path, uintmax_t bytes) {
    const std::string script =
        "import hashlib,sys\n"
        "d=open(sys.argv[2],'rb').read(int(sys.argv[3]))\n"
        "d+=bytes(int(sys.argv[3])-len(d))\n"
        "print(hashlib.new(sys.argv[1],d).hexdigest())\n";
    std::string out =
        kvtest::Run({"/usr/bin/python3", "-c", script, hash, path, std::to_string(bytes)}).out;
    return out.substr(0, out.find('\n'));
}

// The digests printed at the end are those of the image: of the file
// write-image wrote (md5sum, sha256sum), of the same file burned with
// burn-image, and of the session burn put on the disc; --verify reads each back.
TEST_F(Cli, VerifyPassesAndTheDigestsAreTheImages) {
    Recorders("W cd-r; V dvd+rw; X cd-r; Y dvd+rw");
    src_.WriteSized("in/data.bin", 3'000'000);
    src_.Write("in/docs/readme.txt", "read me");
    const std::string image = src_ / "in.iso";
    RunResult w = Korvath({"write-image", "--verify", image, src_ / "in"});
    ASSERT_EQ(w.status, 0) << w.out;
    EXPECT_EQ(Field(w.out, "md5"), ToolDigest("md5sum", image)) << w.out;
    EXPECT_EQ(Field(w.out, "sha256"), ToolDigest("sha256sum", image)) << w.out;
    EXPECT_EQ(Field(w.out, "verified"), "yes, read back from the image file as written") << w.out;
    const uintmax_t bytes = std::filesystem::file_size(image);

    struct Case {
        const char* drive;
        std::vector<std::string> command;
    };
    const std::vector<Case> cases = {
        {"X", {"burn-image", "--verify", image}},
        {"Y", {"burn-image", "--verify", image}},
        {"W", {"burn", "--verify", src_ / "in"}},
        {"V", {"burn", "--verify", src_ / "in"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--drive", c.drive};
        args.insert(args.end(), c.command.begin(), c.command.end());
        RunResult r = Korvath(args);
        ASSERT_EQ(r.status, 0) << c.drive << ": " << r.out;
        EXPECT_EQ(Field(r.out, "verified"), "yes, read back from the disc as written") << r.out;
        const std::string md5 = Field(r.out, "md5"), sha = Field(r.out, "sha256");
        if (c.command[0] == "burn-image") {
            EXPECT_EQ(md5, ToolDigest("md5sum", image)) << c.drive;
            EXPECT_EQ(sha, ToolDigest("sha256sum", image)) << c.drive;
        }
        // The session on the disc from its first block (a CD holds the image
        // without the zeros that pad its last chunk).
        const std::string disc = Backing(c.drive[0]);
        EXPECT_EQ(md5, HeadDigest("md5", disc, bytes)) << c.drive;
        EXPECT_EQ(sha, HeadDigest("sha256", disc, bytes)) << c.drive;
    }

    // The report of a verify or of --digest is requested output: standard
    // output, also with --quiet. Without either no digests are made (they
    // cost several times the plain write of large files).
    RunResult quiet = Stdout({"-q", "write-image", "--verify", src_ / "q.iso", src_ / "in"});
    EXPECT_EQ(Field(quiet.out, "sha256"), ToolDigest("sha256sum", src_ / "q.iso")) << quiet.out;
    EXPECT_TRUE(Has(quiet.out, "verified:       yes")) << quiet.out;
    RunResult digest = Stdout({"-q", "write-image", "--digest", src_ / "d.iso", src_ / "in"});
    EXPECT_EQ(Field(digest.out, "md5"), ToolDigest("md5sum", src_ / "d.iso")) << digest.out;
    EXPECT_EQ(Field(digest.out, "verified"), "") << digest.out;
    EXPECT_EQ(Stdout({"write-image", src_ / "p.iso", src_ / "in"}).out, "");
    RunResult none = Korvath({"write-image", src_ / "none.iso", src_ / "in"});
    EXPECT_EQ(none.status, 0) << none.out;
    EXPECT_EQ(Field(none.out, "md5"), "") << none.out;
}

// A disc that stores a sector altered fails the verify: exit 1, the sector and
// the file it belongs to, on a CD-R and on a DVD+RW.
TEST_F(Cli, VerifyNamesTheCorruptedSectorAndItsFile) {
    Recorders("W cd-r corrupt=1000; V dvd+rw corrupt=1000");
    src_.WriteSized("in/data.bin", 3'000'000);
    for (const char* drive : {"W", "V"}) {
        RunResult r = Korvath({"--drive", drive, "burn", "--verify", src_ / "in"});
        EXPECT_EQ(r.status, 1) << drive << ": " << r.out;
        EXPECT_TRUE(Has(r.out, "korvath-cli: burn verify failed")) << r.out;
        EXPECT_TRUE(Has(r.out, "sector 1000 differs from what was sent, in file \"/data.bin\""))
            << r.out;
        EXPECT_EQ(Field(r.out, "verified"), "no: sector 1000 differs, in file /data.bin") << r.out;
        EXPECT_EQ(Field(r.out, "sha256").size(), 64u) << "what was sent" << r.out;
        EXPECT_FALSE(Has(r.out, "Done:")) << r.out;
    }
    // An image burned whole: the sector, and no claim about which file holds it.
    ASSERT_EQ(Korvath({"write-image", src_ / "in.iso", src_ / "in"}).status, 0);
    Korvath({"--drive", "V", "erase"});
    RunResult r = Korvath({"--drive", "V", "burn-image", "--verify", src_ / "in.iso"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(Field(r.out, "verified"), "no: sector 1000 differs") << r.out;
}

}  // namespace
