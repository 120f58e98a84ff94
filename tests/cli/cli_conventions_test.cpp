// korvath-cli as users of the other Linux burners expect it: drives named by
// their device, speeds as multiples of 1x, sizes in one unit system, labels
// within the file systems' limits, JSON for scripts, the commands' help, the
// media tool's command line, queries that only read, and an honest tray lock.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/cli/CliFixture.h"

namespace {

using namespace kvtest;

// The lines a program has written so far, read until `text` shows or the
// program ends (at most `seconds`).
std::string ReadUntil(int fd, const std::string& text, int seconds = 20) {
    // The whole text is searched on each pass, so a phrase split over two reads is still found.
    // Whatever arrived behind it in the same read is returned too, and a caller that needs it
    // later must keep it.
    std::string out;
    // A steady clock keeps the limit right even if the system time is set while a test runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waiting at most 100 ms at a time brings the loop back to its deadline when the program
        // stays silent. A poll broken off by a signal is simply tried again.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        // Zero means the writing end is closed, so no more text can come. A read error ends the
        // loop as well, and the caller's own check then fails with the partial text in its
        // message.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The labels pycdlib reads: the primary descriptor's, then the Joliet one.
std::string Labels(const std::string& image) {
    // Both labels sit in fixed-width fields, hence the stripping: spaces for the primary one,
    // spaces and zeros for Joliet, whose text is big-endian with two bytes a character. An image
    // without a Joliet descriptor makes the script fail, so the comparison with two expected lines
    // fails too.
    return kvtest::Run({"/usr/bin/python3", "-c",
                        "import pycdlib, sys\n"
                        "p = pycdlib.PyCdlib(); p.open(sys.argv[1])\n"
                        "print(p.pvd.volume_identifier.decode().rstrip())\n"
                        "print(p.joliet_vd.volume_identifier.decode('utf-16-be').rstrip(' \\0'))\n",
                        image})
        .out;
}

// ---- drives by their device

TEST_F(Cli, ADriveIsNamedByItsDevicePath) {
    // A temporary folder stands in for /dev, so the links below can be made without rights on the
    // real one and without touching the machine's drives.
    const std::string dev = src_.MakeDir("dev");
    src_.MakeDir("dev/disk/by-id");
    Recorders("V cd-r; W dvd-r " + dev + "/sr5");
    // Link targets are relative to the folder that holds the link, so this one leads to sr5 beside
    // it. The by-id link climbs two folders to cdrom and from there to sr5, which tests a chain of
    // two links.
    std::filesystem::create_symlink("sr5", dev + "/cdrom");
    std::filesystem::create_symlink("../../cdrom", dev + "/disk/by-id/ata-KORVATH_DVD");

    RunResult drives = Korvath({"drives"});
    ASSERT_EQ(drives.status, 0) << drives.out;
    EXPECT_TRUE(Has(drives.out, "0  V:  ")) << drives.out;
    EXPECT_TRUE(Has(drives.out, Backing('V') + " (virtual)  default\n")) << drives.out;
    EXPECT_TRUE(Has(drives.out, "1  W:  ")) << drives.out;
    // The line break directly after "(virtual)" is what proves that no "default" follows for W.
    EXPECT_TRUE(Has(drives.out, dev + "/sr5 (virtual)\n")) << "only the first is the default\n"
                                                           << drives.out;

    // The device itself, links to it, and a path relative to the folder.
    for (const std::string& path : {dev + "/sr5", dev + "/cdrom",
                                    dev + "/disk/by-id/ata-KORVATH_DVD", dev + "/../dev/./sr5"}) {
        // Whichever spelling is given, info must report letter W and the recorder's own path, not
        // the link that was typed.
        RunResult info = Korvath({"--drive", path, "info"});
        EXPECT_EQ(info.status, 0) << path << "\n" << info.out;
        EXPECT_TRUE(Has(info.out, "drive:          W:")) << path << "\n" << info.out;
        EXPECT_TRUE(Has(info.out, "device:         " + dev + "/sr5 (virtual)")) << info.out;
    }
    // The media tool follows the same choice.
    EXPECT_TRUE(Has(Korvath({"--drive", dev + "/cdrom", "vdisc", "show"}).out, "medium: dvd-r"));

    // Three different refusals: a path that does not exist, a device that exists but is no
    // recorder, and a folder. The last goes through burn, so the check on the drive is not tied to
    // info.
    ExpectFailures({
        {{"--drive", dev + "/sr9", "info"}, dev + "/sr9: No such file or directory"},
        {{"--drive", "/dev/null", "info"}, "/dev/null is none of the CD/DVD recorders"},
        {{"--drive", dev, "burn", src_.Write("a.txt", "a")}, "is none of the CD/DVD recorders"},
    });
}

// ---- units

// --speed as the peers read it: a bare number is a multiple of 1x.
TEST_F(Cli, SpeedIsAMultipleOfOneXUnlessGivenInKilobytes) {
    // The two recorders differ because 1x depends on the medium: 176 kB/s for CD and 1385 kB/s for
    // DVD. So 8 on W gives 8 * 176 = 1408, and 2.4 on D gives 2.4 * 1385 = 3324. With a k the
    // number is the rate itself, and 1764 / 176 is shown rounded as 10.0x.
    Recorders("W cd-r; D dvd-r");
    src_.Write("note.txt", "a note");
    const struct {
        const char* drive;
        const char* speed;
        const char* note;
    } cases[] = {
        {"W", "8", "Write speed: 1408 kB/s (8.0x)."},
        {"W", "8x", "Write speed: 1408 kB/s (8.0x)."},
        {"D", "4", "Write speed: 5540 kB/s (4.0x)."},
        {"D", "2.4x", "Write speed: 3324 kB/s (2.4x)."},
        {"W", "1764k", "Write speed: 1764 kB/s (10.0x)."},
        {"W", "1764kB/s", "Write speed: 1764 kB/s (10.0x)."},
    };
    for (const auto& c : cases) {
        RunResult r = Korvath(
            {"--drive", c.drive, "burn", "--test-write", "--speed", c.speed, src_ / "note.txt"});
        EXPECT_EQ(r.status, 0) << c.speed << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, c.note)) << c.speed << "\n" << r.out;
    }
    // Each of these must end with status 2, the status for a wrong command line: words, a second
    // point, an unknown unit, a sign, a point without digits behind it, and numbers out of range.
    // 1000 is refused because a bare number is a multiple, not kB/s.
    for (const char* bad : {"fast", "4.5.1x", "8y", "1000", "-2", "4.x", "70000k"}) {
        RunResult r = Korvath({"burn", "--speed", bad, src_ / "note.txt"});
        EXPECT_EQ(r.status, 2) << bad << "\n" << r.out;
    }
    // "max" names no figure, so no line about a chosen speed is printed.
    EXPECT_FALSE(Has(
        Korvath({"--drive", "W", "burn", "--test-write", "--speed", "max", src_ / "note.txt"}).out,
        "Write speed"));
}

// Sizes are decimal as every size shown is; binary units only when named.
TEST_F(Cli, BufferSizesAreDecimalUnlessNamedBinary) {
    // The cases close in on both limits. 2000000 passes and 1999999 does not, so the lower limit
    // is 2 MB, itself allowed. At the top 625MiB is 655360000 bytes and passes, while 656M,
    // 656000000 bytes, is refused. Were M read as binary, 1999999 would still fail but 655M would
    // be over the limit.
    Recorders("V dvd+rw");
    const std::string file = src_.Write("a.txt", "a");
    const struct {
        const char* buffer;
        int status;
    } cases[] = {
        {"2M", 0}, {"2000000", 0}, {"655M", 0}, {"64MiB", 0},  {"625MiB", 0},
        {"1M", 2}, {"1999999", 2}, {"656M", 2}, {"626MiB", 2}, {"64Q", 2},
    };
    for (const auto& c : cases) {
        // Every accepted case writes the same out.iso again, so this also relies on write-image
        // replacing an existing file.
        RunResult r = Korvath({"-q", "write-image", "--buffer", c.buffer, src_ / "out.iso", file});
        EXPECT_EQ(r.status, c.status) << c.buffer << "\n" << r.out;
    }
    RunResult help = Korvath({"--help"});
    EXPECT_TRUE(Has(help.out, "sizes are decimal (1 kB = 1000 bytes, 1 MB = 1000000 bytes"))
        << help.out;
}

// ---- labels

TEST_F(Cli, LabelsKeepTheLimitsOfEachFileSystem) {
    // Each label is followed through two rules. ISO 9660 gets capitals, _ for other characters,
    // and at most 31 characters; Joliet keeps the text as typed but only 16 characters. The
    // 36-character label therefore ends at 01234 in one and at P in the other. Ü takes two bytes
    // in UTF-8 but becomes a single _, so characters are counted, not bytes. A change to capitals
    // alone brings no notice, as sixteen_chars_ok shows.
    Recorders("V dvd+rw");
    const std::string file = src_.Write("a.txt", "a");
    const std::string out = src_ / "out.iso";
    const struct {
        const char* label;
        const char* iso;
        const char* joliet;
        const char* notice;  // "" for none
    } cases[] = {
        {"MY_DISC", "MY_DISC", "MY_DISC", ""},
        {"Photos 2026", "PHOTOS_2026", "Photos 2026",
         "The ISO 9660 label is \"PHOTOS_2026\" (characters other than A-Z, 0-9 and _ become _)"},
        {"Übersicht", "_BERSICHT", "Übersicht", "become _"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234",
         "ABCDEFGHIJKLMNOP",
         "The ISO 9660 label is \"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234\" (cut at 31 characters)"},
        {"sixteen_chars_ok", "SIXTEEN_CHARS_OK", "sixteen_chars_ok", ""},
        {"seventeen_chars_x", "SEVENTEEN_CHARS_X", "seventeen_chars_",
         "The Joliet label is cut at 16 characters: \"seventeen_chars_\""},
    };
    for (const auto& c : cases) {
        RunResult r = Korvath({"write-image", "--label", c.label, out, file});
        ASSERT_EQ(r.status, 0) << c.label << "\n" << r.out;
        // Both labels are compared in one string, so an extra or missing line fails as well.
        EXPECT_EQ(Labels(out), std::string(c.iso) + "\n" + c.joliet + "\n") << c.label;
        // Without a notice the word "label" may not appear anywhere in the output, which also
        // catches a notice with other wording.
        if (*c.notice)
            EXPECT_TRUE(Has(r.out, c.notice)) << c.label << "\n" << r.out;
        else
            EXPECT_FALSE(Has(r.out, "label")) << c.label << "\n" << r.out;
    }
    // Without --label: KORVATH and the date, whole in every file system.
    RunResult r = Korvath({"write-image", "--udf", out, file});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(Has(r.out, "label")) << r.out;
    // KORVATH and eight digits make 15 characters, within Joliet's 16, so nothing is cut. The {2}
    // asks for the same form on both lines that Labels prints.
    EXPECT_TRUE(std::regex_match(Labels(out), std::regex("(KORVATH20[0-9]{6}\n){2}")))
        << Labels(out);
    EXPECT_TRUE(Has(kvtest::Run({"udfinfo", out}).out, "label=KORVATH20")) << "the UDF label";

    RunResult help = Korvath({"burn", "--help"});
    EXPECT_TRUE(Has(help.out, "ISO 9660 keeps 31 characters")) << help.out;
    EXPECT_TRUE(Has(help.out, "Joliet 16 characters")) << help.out;
}

// ---- scripts

TEST_F(Cli, DrivesAndInfoAsJson) {
    // X holds no disc on purpose: info must still exit 0 there, with "disc" null and the drive's
    // sense data as the reason. For W it is the other way round, with "discMissing" null.
    Recorders("V dvd+rw; W cd-r; X none");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> parts;
    } cases[] = {
        {{"drives", "--json"},
         {"\"letter\": \"W\"", "\"device\": \"" + Backing('W') + "\"", "\"default\": 0",
          "\"virtual\": true"}},
        {{"--drive", "W", "info", "--json"},
         {"\"kind\": \"CD-R\"", "\"freeBlocks\": 359847", "\"discMissing\": null", "\"writes\": [",
          "\"letter\": \"W\""}},
        {{"--drive", "X", "info", "--json"},
         {"\"disc\": null", "\"discMissing\": \"Not Ready, Medium not present (sense 2/3A/00)\""}},
    };
    for (const auto& c : cases) {
        RunResult r = Stdout(c.args);
        ASSERT_EQ(r.status, 0) << c.args[0] << "\n" << r.out;
        // The output goes through a file because json.tool is given a file name. It exits with an
        // error on text before or after the object, so one stray notice among the JSON fails the
        // test.
        const std::string file = src_.Write("out.json", r.out);
        RunResult check = kvtest::Run({"/usr/bin/python3", "-m", "json.tool", file});
        EXPECT_EQ(check.status, 0) << "one JSON object alone on standard output\n" << r.out;
        for (const std::string& part : c.parts)
            EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
    }
}

// ---- the command line's surface

TEST_F(Cli, UnknownCommandsAndTheGlobalOptionsEachCommandHonours) {
    // The unknown word is tried alone and behind a global option with an argument of its own,
    // since the parser must recognise it as the command in both places.
    Recorders("V cd-r");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"frobnicate"}, {"--drive", "V", "frobnicate", "x"}}) {
        RunResult r = Korvath(args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(Has(r.out,
                        "unknown command 'frobnicate'; the commands are drives, info, "
                        "burn, write-image, size, burn-image"))
            << r.out;
    }
    // The table lists options that each command's help must name, not all it may name. That an
    // option is left out is checked separately, and just for write-image.
    const struct {
        const char* command;
        std::vector<const char*> honours;
    } cases[] = {
        {"drives", {"--trace FILE", "--aspi-only"}},
        {"info", {"--drive LETTER|INDEX|PATH", "--trace FILE"}},
        {"burn",
         {"--drive LETTER|INDEX|PATH", "-q,--quiet", "-v,--verbose", "--progress-interval"}},
        {"write-image", {"-q,--quiet", "--trace FILE"}},
        {"burn-image", {"--drive LETTER|INDEX|PATH", "-q,--quiet"}},
        {"erase", {"--drive LETTER|INDEX|PATH"}},
        {"eject", {"--drive LETTER|INDEX|PATH"}},
        {"lock", {"--drive LETTER|INDEX|PATH"}},
        {"vdisc", {"--drive"}},
    };
    for (const auto& c : cases) {
        RunResult r = Korvath({c.command, "--help"});
        EXPECT_EQ(r.status, 0) << c.command;
        for (const char* option : c.honours)
            EXPECT_TRUE(Has(r.out, option)) << c.command << ": " << option << "\n" << r.out;
    }
    EXPECT_FALSE(Has(Korvath({"write-image", "--help"}).out, "--drive")) << "it uses no drive";
    EXPECT_FALSE(Has(Korvath({"vdisc", "--help"}).out, "docs/")) << "no source-tree paths";
}

// The tool is started directly here, not through korvath-cli, so its own parser, exit statuses and
// output streams are what is tested.
TEST_F(Cli, TheMediaToolReadsItsCommandLineLikeKorvathCli) {
    Recorders("V cd-r");
    const std::string tool = BinDir() + "/korvath-vdisc";
    // The shell receives the tool's path as $0, which avoids quoting it inside the script.
    // Standard error is thrown away, so the help text can be found only if it went to standard
    // output.
    RunResult help = kvtest::Run({"/bin/sh", "-c", "exec \"$0\" --help 2>/dev/null", tool});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help.out, "Usage: korvath-vdisc")) << "help on standard output\n" << help.out;
    EXPECT_TRUE(Has(help.out, "dvd+r-dl")) << "the kinds\n" << help.out;
    RunResult version = kvtest::Run({tool, "--version"});
    EXPECT_EQ(version.status, 0);
    // The pattern must match the entire output, so version prints one line and nothing else.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("korvath-vdisc [0-9.]+\n")))
        << version.out;

    // A case holds the arguments without the program name. The message is a part of the expected
    // output; for some it is just the offending word, which leaves the parser's wording free.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } usage[] = {
        {{"create"}, "KIND IMAGE is required"},
        {{"create", "floppy"}, "unknown medium kind 'floppy'; the kinds are"},
        {{"show", "extra"}, "extra"},
        {{"--drive", "VW", "show"}, "a drive letter is expected"},
        {{"--no-such-option", "show"}, "--no-such-option"},
    };
    for (const auto& c : usage) {
        std::vector<std::string> argv = c.args;
        // The program's path has to come first, since Run takes the program and its arguments as
        // one list.
        argv.insert(argv.begin(), tool);
        RunResult r = kvtest::Run(argv);
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    }
    // A small letter names the same drive as the capital V set up above.
    EXPECT_TRUE(Has(kvtest::Run({tool, "--drive", "v", "show"}).out, "medium: cd-r"));
}

// A home folder the virtual recorders cannot keep their discs in, and a
// program copied away from its library, say so.
TEST_F(Cli, WhatKeepsTheDrivesAwayIsNamed) {
    Recorders("V cd-r");
    // A regular file is used as a parent folder. Creating anything below it fails with "Not a
    // directory" even for root, whereas a folder without write permission would not stop root.
    const std::string notAFolder = src_.Write("file", "x");
    {
        EnvGuard home("HOME", (notAFolder + "/home").c_str());
        // XDG_DATA_HOME is cleared because it can name a data folder apart from HOME, and the
        // broken HOME might then not matter.
        EnvGuard data("XDG_DATA_HOME", nullptr);
        for (const char* cmd : {"drives", "info"}) {
            RunResult r = Korvath({cmd});
            // Status 1 marks a command that was understood but could not be carried out; 2 is kept
            // for wrong command lines.
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(Has(r.out, "the home folder " + notAFolder +
                                       "/home is missing (Not a "
                                       "directory)"))
                << r.out;
        }
    }
    const std::string lonely = src_.MakeDir("lonely") + "/korvath-cli";
    // Only the program is copied, so the library that normally lies with it is absent from the new
    // folder. The copy keeps the file's mode and can be run.
    std::filesystem::copy_file(BinDir() + "/korvath-cli", lonely);
    RunResult r = kvtest::Run({lonely, "--aspi-only", "drives"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out,
                    "the ASPI library libwnaspi32.so, which comes with korvath-cli, "
                    "cannot be loaded"))
        << r.out;
}

// info asks and changes nothing: no MODE SELECT reaches the drive (a burn
// sends it, which the trace log names), and the numbers stay those of the
// engine's getters.
TEST_F(Cli, InfoSendsOnlyReadingCommands) {
    // The three kinds stand for write-once, rewritable and restricted-overwrite media, so that
    // each way of asking about a disc is covered.
    Recorders("W cd-r; P dvd+rw; R dvd-rw-ro");
    for (const char* drive : {"W", "P", "R"}) {
        const std::string log = src_ / (std::string(drive) + ".log");
        RunResult r = Korvath({"--trace", log, "--drive", drive, "info"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(Has(r.out, "writable:       yes")) << r.out;
        const std::string trace = ReadFile(log);
        // A reading command must appear in the log first. Without it, an empty log would also pass
        // the check that MODE SELECT is absent.
        EXPECT_TRUE(Has(trace, "READ TRACK INFORMATION")) << trace;
        EXPECT_FALSE(Has(trace, "MODE SELECT")) << drive << "\n" << trace;
    }
    // These are blocks of 2048 bytes: 359847 of them are 736966656 bytes, and 2295104 are
    // 4700372992 bytes.
    EXPECT_TRUE(Has(Korvath({"--drive", "W", "info"}).out, "free:           359847 blocks"));
    EXPECT_TRUE(Has(Korvath({"--drive", "P", "info"}).out, "free:           2295104 blocks"));

    const std::string log = src_ / "burn.log";
    ASSERT_EQ(Korvath({"-q", "--trace", log, "--drive", "W", "burn", "--test-write",
                       src_.Write("a.txt", "a")})
                  .status,
              0);
    // This is the counterpart to the loop above: it proves that the log would show MODE SELECT
    // under this name if it were sent.
    EXPECT_TRUE(Has(ReadFile(log), "MODE SELECT")) << "the trace log names it";
}

// No command exits 0 for a lock that ends with it: lock alone says why and
// sends nothing; lock --hold keeps the tray locked until Ctrl-C, and another
// program's eject meanwhile is refused.
TEST_F(Cli, TheTrayLockIsHeldOrRefused) {
    // The order matters from here on: first the refused lock, then a held one in a child process,
    // an eject from a second process while it is held, and last the interrupt.
    Recorders("W cd-r");
    const std::string log = src_ / "lock.log";
    RunResult r = Korvath({"--trace", log, "--drive", "W", "lock"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "the kernel unlocks the tray when the last program closes the drive"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "lock --hold")) << r.out;
    EXPECT_FALSE(Has(ReadFile(log), "PREVENT")) << "nothing was sent";

    // The child writes to the same log as the run before. That run was just shown to leave no
    // PREVENT in it, so those counted at the end belong to the child.
    Child c = Spawn(Argv({"--trace", log, "--drive", "W", "lock", "--hold"}));
    ASSERT_GE(c.pid, 0);
    // Waiting for this line makes sure the tray is already locked before the eject below is tried;
    // otherwise the two programs would race.
    std::string out = ReadUntil(c.out, "Ctrl-C unlocks it");
    EXPECT_TRUE(Has(out, "The tray of W: is locked; Ctrl-C unlocks it.")) << out;
    // Still holding it a while later.
    usleep(300 * 1000);
    // With WNOHANG a result of 0 means that the child is still running. Had it ended, its process
    // id would come back instead.
    EXPECT_EQ(waitpid(c.pid, nullptr, WNOHANG), 0) << "lock --hold ended by itself";
    // Another program's eject does not take the tray away from it.
    r = Korvath({"--drive", "W", "eject"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "in use by another program")) << r.out;
    // SIGINT is the signal a terminal sends for Ctrl-C.
    kill(c.pid, SIGINT);
    out += ReadUntil(c.out, "unlocked.");
    // An exit status of 0 shows that the program handled the signal and finished in order. The
    // pipe is closed only afterwards, because a child still writing to a closed pipe could be
    // killed by SIGPIPE.
    EXPECT_EQ(WaitFor(c.pid), 0) << out;
    close(c.out);
    EXPECT_TRUE(Has(out, "The tray of W: is unlocked.")) << out;
    const std::string trace = ReadFile(log);
    const size_t first = trace.find("PREVENT");
    // The test must stop here when nothing is found: npos + 1 wraps round to 0, and the second
    // search would start from the beginning.
    ASSERT_NE(first, std::string::npos) << trace;
    EXPECT_NE(trace.find("PREVENT", first + 1), std::string::npos) << "locked, then unlocked";
}

// ---- size preview, graft points, exclusions

// The sectors of a line "image:          N sectors, B bytes (...)"; -1 when absent.
long long ImageSectors(const std::string& out) {
    // The -1 fails both uses below, as it neither equals the written size nor exceeds 390000.
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("image: +([0-9]+) sectors, ([0-9]+) bytes")))
        return -1;
    // The two numbers on the line must agree, at 2048 bytes a sector. A mismatch is recorded as a
    // failure, but the sector count is still returned.
    EXPECT_EQ(std::stoll(m[2].str()), std::stoll(m[1].str()) * 2048) << out;
    return std::stoll(m[1].str());
}

// judge_image.py's verdict on `image` against the folder `expected`.
RunResult Judge(const std::string& image, const std::string& expected) {
    return kvtest::Run(
        {"/usr/bin/python3", SourceDir() + "/tests/support/judge_image.py", image, expected});
}

// size (and burn --dry-run) tell the image's exact size and whether it fits,
// and write nothing.
TEST_F(Cli, SizeTellsWhetherTheImageFitsAndWritesNothing) {
    Recorders("C cd-r; P dvd+rw; X none");
    src_.Write("docs/a.txt", std::string(5000, 'a'));
    src_.Write("docs/sub/b.txt", "b");
    // 800000000 bytes fill 390625 sectors, more than the 359847 free on the CD-R. This is also why
    // the large cases can demand more than 390000 sectors.
    const std::string big = src_.WriteSized("big.bin", 800'000'000, true);

    // The size write-image reports (its file holds whole chunks of 32 sectors).
    RunResult w = Korvath({"write-image", src_ / "docs.iso", src_ / "docs"});
    ASSERT_EQ(w.status, 0) << w.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(w.out, m, std::regex("Done: .* \\(([0-9]+) sectors\\)")))
        << w.out;
    // The count is taken from the closing message and serves as the reference for the previews,
    // which must predict it exactly.
    const long long written = std::stoll(m[1].str());

    const struct {
        std::vector<std::string> args;
        int status;
        std::string disc;  // the disc line, or a part of it
        const char* fits;  // "" when no fits line
    } cases[] = {
        {{"--drive", "C", "size", src_ / "docs"}, 0, "CD-R in C:, 359847 free blocks", "yes"},
        {{"--drive", "P", "size", src_ / "docs"}, 0, "DVD+RW in P:, 2295104 free blocks", "yes"},
        {{"--drive", "X", "size", src_ / "docs"}, 0, "none in X:", ""},
        {{"--drive", "C", "size", src_ / "docs", big}, 1, "CD-R in C:, 359847 free blocks", "no"},
        {{"--drive", "C", "burn", "--dry-run", src_ / "docs"}, 0, "CD-R in C:", "yes"},
        {{"--drive", "C", "burn", "--dry-run", src_ / "docs", big}, 1, "CD-R in C:", "no"},
    };
    for (const auto& c : cases) {
        // The disc's state is noted before each case and compared after it, so a write is pinned
        // to the command that caused it.
        const std::string before = Korvath({"--drive", "C", "vdisc", "show"}).out;
        RunResult out = Stdout(c.args);
        EXPECT_EQ(out.status, c.status) << c.args[2] << "\n" << out.out;
        // This picks out the cases with docs alone: four arguments for size, five for burn
        // --dry-run. The size case with big also has five, but its fourth is a path, hence the
        // second test.
        if (c.args.size() == 4 || (c.args.size() == 5 && c.args[3] == "--dry-run"))
            EXPECT_EQ(ImageSectors(out.out), written) << "the size write-image writes";
        else
            EXPECT_GT(ImageSectors(out.out), 390'000) << out.out;
        EXPECT_TRUE(Has(out.out, "disc:           " + c.disc)) << out.out;
        // Without a disc there is nothing to compare with, so for X the line must be absent and
        // not say "no".
        if (*c.fits)
            EXPECT_TRUE(Has(out.out, std::string("fits:           ") + c.fits + "\n")) << out.out;
        else
            EXPECT_FALSE(Has(out.out, "fits:")) << out.out;
        // The command is run again through Korvath, and the refusal is looked for in that output,
        // not in what Stdout returned. The disc is compared only after this second run, so it is
        // covered too.
        if (c.status != 0) {
            RunResult r = Korvath(c.args);
            EXPECT_TRUE(std::regex_search(r.out, std::regex("the image needs [0-9]+ sectors .* "
                                                            "but the disc in C: has 359847 free")))
                << r.out;
        }
        EXPECT_EQ(Korvath({"--drive", "C", "vdisc", "show"}).out, before) << "nothing written";
    }
    EXPECT_TRUE(Has(Korvath({"--drive", "C", "vdisc", "show"}).out, "disc blank"));
}

// DISC_PATH=SOURCE puts a folder's contents or a file anywhere on the disc;
// the readers find them there.
TEST_F(Cli, GraftPointsPlaceFilesAndFoldersOnTheDisc) {
    // The source names are chosen to need care: a=b.txt has an equals sign that is no separator,
    // and x=y.txt is given with its sign escaped.
    Recorders("V dvd+rw");
    src_.Write("Pictures/beach.jpg", "sand");
    src_.Write("Pictures/2025/snow.jpg", "snow");
    src_.Write("notes.txt", "notes");
    src_.Write("todo.txt", "todo");
    src_.Write("plain.txt", "plain");
    src_.Write("a=b.txt", "an equals sign in the name");
    src_.Write("x=y.txt", "escaped");

    // What the readers must see.
    TempDir expected;
    expected.Write("photos/2026/beach.jpg", "sand");
    expected.Write("photos/2026/2025/snow.jpg", "snow");
    expected.Write("docs/readme.txt", "notes");
    expected.Write("misc/todo.txt", "todo");
    expected.Write("plain.txt", "plain");
    expected.Write("a=b.txt", "an equals sign in the name");
    expected.Write("e=q.txt", "escaped");

    const std::string out = src_ / "graft.iso";
    // A leading slash on the disc path is optional. In the last argument the backslashes mark
    // signs that belong to the names, and only the bare = between them splits the two sides.
    RunResult r =
        Korvath({"write-image", out, "/photos/2026=" + src_ / "Pictures",
                 "docs/readme.txt=" + src_ / "notes.txt", "/misc/=" + src_ / "todo.txt",
                 src_ / "plain.txt", src_ / "a=b.txt", "e\\=q.txt=" + src_.path() + "/x\\=y.txt"});
    ASSERT_EQ(r.status, 0) << r.out;
    RunResult judged = Judge(out, expected.path());
    EXPECT_EQ(judged.status, 0) << judged.out;

    // A place that climbs out of the disc's root is refused although its source exists, and a
    // missing source is refused although its place is valid.
    ExpectFailures({
        {{"write-image", out, "/../up=" + src_ / "notes.txt"},
         "the place on the disc may not name . or .."},
        {{"write-image", out, "/x=" + src_ / "missing"}, "missing: No such file or directory"},
    });
}

// --exclude leaves out matching names inside the folders given, folders too;
// hidden files stay unless excluded by name.
TEST_F(Cli, ExcludedNamesStayOffTheDisc) {
    Recorders("V dvd+rw");
    src_.Write("docs/keep.txt", "keep");
    src_.Write("docs/.hidden", "hidden");
    src_.Write("docs/x.tmp", "tmp");
    src_.Write("docs/sub/y.tmp", "tmp");
    src_.Write("docs/sub/keep2.txt", "keep2");
    src_.Write("docs/cache/c.bin", "cache");
    const std::string out = src_ / "ex.iso";

    // With *.tmp and cache, three entries go: x.tmp, sub/y.tmp and the folder cache, which counts
    // once without the file in it. The pattern .* takes just .hidden, so its dot is a plain dot
    // and not the "any character" of a regular expression.
    const struct {
        std::vector<std::string> excludes;
        std::vector<std::string> kept;
        const char* note;
    } cases[] = {
        {{"*.tmp", "cache"},
         {"keep.txt", ".hidden", "sub/keep2.txt"},
         "Left out by --exclude: 3 entries."},
        {{".*"},
         {"keep.txt", "x.tmp", "sub/y.tmp", "sub/keep2.txt", "cache/c.bin"},
         "Left out by --exclude: 1 entry."},
        {{}, {"keep.txt", ".hidden", "x.tmp", "sub/y.tmp", "sub/keep2.txt", "cache/c.bin"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"write-image", out, src_ / "docs"};
        // Each pair goes in directly behind the command name, ahead of the image and the source.
        // Several patterns end up in reverse order, which does not matter as a name is left out if
        // one of them matches.
        for (const std::string& glob : c.excludes)
            args.insert(args.begin() + 1, {"--exclude", glob});
        RunResult r = Korvath(args);
        ASSERT_EQ(r.status, 0) << r.out;
        // When nothing is left out the output must not mention the option at all.
        if (*c.note)
            EXPECT_TRUE(Has(r.out, c.note)) << r.out;
        else
            EXPECT_FALSE(Has(r.out, "--exclude")) << r.out;
        TempDir expected;
        // The expected folder is rebuilt for every case from the source files themselves. The
        // names have no docs/ in front, because a folder given as a source puts its contents at
        // the root of the disc.
        for (const std::string& f : c.kept) expected.Write(f, ReadFile(src_ / ("docs/" + f)));
        RunResult judged = Judge(out, expected.path());
        EXPECT_EQ(judged.status, 0) << c.note << "\n" << judged.out;
    }
}

}  // namespace
