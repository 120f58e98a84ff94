// korvath-cli: the command-line front end. Parses the command line (CLI11) into
// the option records of Cli.h and runs one command. Exit status: 0 success,
// 1 the operation failed, 2 the command line was wrong.
#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <initializer_list>

#include "Cli.h"
#include "Session.h"

namespace {

using namespace kvcli;

// Shared by the commands that take source paths, so that burn, write-image, size and compare
// describe DISC_PATH=SOURCE in the same words.
constexpr const char* kPathsHelp =
    "files and folders; DISC_PATH=SOURCE puts SOURCE at DISC_PATH on the disc (a folder's "
    "contents, or a file under that name; DISC_PATH/ keeps the file's name)";

// CLI11 validators over the parsers of Values.cpp.
CLI::Validator DriveValue() {
    // Checks the form only. An empty string tells CLI11 that the value is accepted; the option
    // keeps the text as typed, and whoever uses it parses it again, as Vdisc does. The empty
    // description keeps extra text out of the help.
    return CLI::Validator(
        [](std::string& v) {
            // Results of the trial parse, dropped when the lambda returns.
            char letter;
            int index;
            return ParseDrive(v, &letter, &index)
                       ? std::string()
                       : "a drive letter (V or V:), an index below 26 or a device path "
                         "(/dev/sr0) is expected";
        },
        "");
}

// The check does the conversion as well: it writes the byte count to *out, because the option
// itself is bound to no variable. The lambda copies the pointer, so what it points to must live
// until the command line has been parsed. A refused value leaves *out as it was.
CLI::Validator SizeValue(int64_t low, int64_t high, int64_t* out) {
    return CLI::Validator(
        [=](std::string& v) {
            int64_t n;
            if (!ParseSize(v, &n)) return std::string("a size such as 64M or 64000000 is expected");
            // Both ends are allowed. The message divides by 1000000 and drops the rest, so the
            // upper limit of 655360000 bytes is shown as 655M.
            if (n < low || n > high)
                return "between " + std::to_string(low / 1000000) + "M and " +
                       std::to_string(high / 1000000) + "M";
            *out = n;
            return std::string();
        },
        "");
}

// Works like SizeValue: ParseSpeed stores the result in *out during the check, so out must outlive
// the parse and keeps its earlier value when the option is absent.
CLI::Validator SpeedValue(Speed* out) {
    return CLI::Validator(
        [=](std::string& v) {
            return ParseSpeed(v, out) ? std::string()
                                      : "a multiple of 1x (8, 8x, 4.5x), kB/s (11080k) or max "
                                        "is expected";
        },
        "");
}

// The buffer between the sector producer and the writer: 2 MB (the engine
// takes at least 2 MiB) up to the engine's 10000 chunks of 64 KiB.
constexpr int64_t kMinBuffer = 2'000'000;
// This is 655360000 bytes, exactly 625MiB; 655M passes and 656M is refused.
constexpr int64_t kMaxBuffer = int64_t(10000) * 65536;

// Without --buffer the check never runs and *bytes keeps what the caller put there, so the
// caller's initial value has to mean the default.
void AddBufferOption(CLI::App* cmd, int64_t* bytes) {
    cmd->add_option("--buffer",
                    "recording buffer, 2M to 655M, e.g. 64M (64000000 bytes; 64MiB for "
                    "67108864); default 33.5M (32 MiB)")
        ->check(SizeValue(kMinBuffer, kMaxBuffer, bytes))
        ->type_name("SIZE");
}

// Binds the options that shape the compilation, for burn, write-image and size alike, so that size
// measures with the same choices that burn records with. CLI11 keeps references into o, which must
// therefore stay in place until the parse is over.
void AddComposeOptions(CLI::App* cmd, ComposeOptions& o) {
    cmd->add_option("--label", o.label,
                    "volume label: ISO 9660 keeps 31 characters of A-Z 0-9 _ (letters in upper "
                    "case, any other character becomes _), Joliet 16 characters as typed, UDF "
                    "15; a longer label is cut, with a notice; default KORVATH and today's date "
                    "(KORVATH20261216)")
        ->each([&o](const std::string&) { o.hasLabel = true; });
    cmd->add_flag("--save-path", o.savePath,
                  "re-create each folder's own path on the disc (else its contents go to the "
                  "root)");
    cmd->add_flag("--udf", o.udf, "add a UDF file system beside ISO 9660 and Joliet");
    cmd->add_flag("--no-joliet", o.noJoliet, "no Joliet tree (ISO 9660 names only)");
    // The exclamation mark makes the second name store false in the same variable. With neither
    // name given, rockRidge keeps its initial value.
    cmd->add_flag("--rock-ridge,!--no-rock-ridge", o.rockRidge,
                  "Rock Ridge: POSIX names, modes, owners and times in the ISO 9660 tree "
                  "(the default; --no-rock-ridge leaves it out)");
    cmd->add_option("--boot", o.boot, "El Torito boot image (2048 bytes or a floppy image)")
        ->type_name("FILE");
    cmd->add_flag("--replace", o.replace,
                  "a later file of the same name replaces the earlier one (else the first stays)");
    cmd->add_flag("--long-names", o.longNames,
                  "ISO 9660 names are the long names (with an enhanced volume descriptor)");
    // An option bound to a vector would take all the words that follow it. With extra arguments
    // off, each --exclude takes one GLOB, so in "--exclude '*.o' src" the word src is still a
    // PATH.
    cmd->add_option("--exclude", o.excludes,
                    "leave out the files and folders inside the folders given whose name matches "
                    "GLOB (* ? [...]; repeatable); hidden ones stay unless --exclude '.*'")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    cmd->add_flag("--no-follow-links", o.noFollowLinks,
                  "store symbolic links as links (Rock Ridge; without it they are left out) "
                  "instead of following them; a followed link to a folder that contains it is "
                  "always left out");
    AddBufferOption(cmd, &o.bufferBytes);
}

// Used by the commands that write a disc: burn, burn-image and copy. write-image and size leave
// these options out, as they record nothing.
void AddRecordOptions(CLI::App* cmd, RecordOptions& r) {
    cmd->add_flag("--close-disc", r.closeDisc, "close the disc: no later session can be added");
    cmd->add_flag("--test-write", r.testWrite, "simulate: the drive goes through the motions");
    // Bound to no variable: SpeedValue fills r.speed. Without the option r.speed keeps its initial
    // value.
    cmd->add_option("--speed",
                    "write speed: a multiple of 1x (8 or 8x, 4.5x; 1x is 176 kB/s for CD, 1385 "
                    "kB/s for DVD), kB/s with k (11080k), or max")
        ->check(SpeedValue(&r.speed))
        ->type_name("SPEED");
    cmd->add_flag("--new-session", r.newSession,
                  "on a disc that already holds sessions: write a session that shows only the "
                  "new files (the earlier ones stay on the disc but no reader shows them)");
    cmd->add_flag("--opc", r.opc, "calibrate the laser power before writing");
    cmd->add_flag("--no-underrun-protection", r.noUnderrunProtection,
                  "switch the drive's buffer underrun protection off");
}

// Shared by burn, write-image, burn-image and copy. Both flags are only stored here; the command
// does the work.
void AddCheckOptions(CLI::App* cmd, CheckOptions& c) {
    cmd->add_flag("--verify", c.verify,
                  "after recording, read everything back and compare it with what was sent; a "
                  "difference names its sector and file and fails (exit status 1)");
    cmd->add_flag("--digest", c.digest,
                  "make the image's MD5 and SHA-256 while writing and print them at the end "
                  "(\"md5:\" and \"sha256:\" lines; --verify makes them too); writing large "
                  "image files takes several times as long with them");
}

// The options of the whole program, each with its help text; every command
// lists those it honours in its own help.
struct GlobalOption {
    // Must begin with the spelling that callers give to Honours, since the entry is found by that
    // prefix.
    const char* name;
    const char* help;
};
// Help text only; the parser gets these options from the add_option and add_flag calls in main. A
// change to a global option has to be made in both places.
constexpr GlobalOption kGlobalOptions[] = {
    {"--drive LETTER|INDEX|PATH",
     "the drive: a letter (V), an index, or a device path such as /dev/sr0 or /dev/cdrom (see "
     "drives); default the first"},
    {"--trace FILE", "write the engine's trace log of drive commands to FILE"},
    {"--aspi-only", "find drives through the ASPI library only"},
    {"-q,--quiet", "no progress and no messages but errors and warnings"},
    {"-v,--verbose", "also list the files of an imported session (on standard error)"},
    {"--progress-interval SECONDS",
     "seconds between progress lines when standard error is not a terminal (default 2)"},
};

// The help footer of a command: the global options it honours (given before or
// after the command's name) and the exit status.
void Honours(CLI::App* cmd, std::initializer_list<const char*> options) {
    // Writes the footer only and restricts nothing: the parser still takes a global option that
    // the command does not list. Lines appear in the order of the caller's list, not of the table.
    std::string text = "Global options it honours (before or after the command):\n";
    for (const char* name : options) {
        for (const GlobalOption& o : kGlobalOptions) {
            // A match at position 0 means a prefix: "-q" finds "-q,--quiet" and "--drive" finds
            // "--drive LETTER|INDEX|PATH". A name that matches no entry adds no line and gives no
            // error.
            if (std::string(o.name).rfind(name, 0) != 0) continue;
            // snprintf cuts an entry that does not fit, and its newline with it, so a much longer
            // help text needs a larger buffer.
            char line[320];
            std::snprintf(line, sizeof line, "  %-28s %s\n", o.name, o.help);
            text += line;
        }
    }
    text += "Exit status: 0 success, 1 the operation failed, 2 a usage error.\n";
    cmd->footer(text);
}

// The first word of the command line that is no option nor an option's value:
// the command's name; empty when there is none.
std::string CommandWord(int argc, char** argv) {
    // Runs before CLI11 does, so it has to know by itself which options take a value. It stops at
    // the first plain word, so what follows the command is never looked at.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // After a bare -- the next word is taken as it stands, even if it starts with a dash.
        if (a == "--") return i + 1 < argc ? argv[i + 1] : "";
        // Steps over the value as well: in "--drive V info" the V is skipped and info is returned.
        // The form --drive=V is one word and is passed over below. A new global option with a
        // value must be added here, or its value would be taken for the command.
        if (a == "--drive" || a == "--trace" || a == "--progress-interval") {
            ++i;
            continue;
        }
        // An empty argument is returned too, and main treats it like no command word at all.
        if (a.empty() || a[0] != '-') return a;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // Names on the command line and on disk are in the user's character set;
    // numbers keep the decimal point scripts parse.
    setlocale(LC_ALL, "");
    setlocale(LC_NUMERIC, "C");
    CLI::App app{
        "Korvath: writes data discs (ISO 9660, Joliet, El Torito, UDF bridge) on CD/DVD "
        "recorders and into image files.",
        "korvath-cli"};
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", std::string("korvath-cli ") + KORVATH_VERSION);
    app.footer(
        "Folders are added with all their files and sub-folders, files as they are, in the "
        "order given.\n"
        "Units: sizes are decimal (1 kB = 1000 bytes, 1 MB = 1000000 bytes; KiB and MiB are "
        "named so); speeds are kB/s (1000 bytes a second) or multiples of 1x (176 kB/s for CD, "
        "1385 kB/s for DVD); a block is 2048 bytes.\n"
        "Exit status: 0 success, 1 the operation failed, 2 a usage error.\n"
        "Try: korvath-cli drives; korvath-cli --drive /dev/sr0 info; korvath-cli burn --label "
        "DOCS docs/");

    GlobalOptions g;
    app.add_option("--drive", g.drive,
                   "drive letter, index or device path (see drives); default the first")
        ->check(DriveValue())
        ->type_name("LETTER|INDEX|PATH");
    app.add_option("--trace", g.trace, "write the engine's trace log of drive commands to FILE")
        ->type_name("FILE");
    app.add_flag("--aspi-only", g.aspiOnly, "find drives through the ASPI library only");
    app.add_flag("-q,--quiet", g.quiet, "no progress and no messages but errors and warnings");
    app.add_flag("-v,--verbose", g.verbose,
                 "also list the files of an imported session (on standard error)");
    app.add_option("--progress-interval", g.interval,
                   "seconds between progress lines when standard error is not a terminal "
                   "(default 2)")
        ->check(CLI::Range(0.05, 3600.0).description(""))
        ->type_name("SECONDS");

    bool drivesJson = false;
    CLI::App* drivesCmd = app.add_subcommand(
        "drives", "list the recorders: index, letter, description and device; marks the default");
    drivesCmd->add_flag("--json", drivesJson, "print one JSON object");
    Honours(drivesCmd, {"--trace", "--aspi-only"});
    bool infoJson = false;
    CLI::App* infoCmd = app.add_subcommand(
        "info", "what the drive and its disc are and can do (sends only reading commands)");
    infoCmd->add_flag("--json", infoJson, "print one JSON object");
    Honours(infoCmd, {"--drive", "--trace", "--aspi-only"});

    BurnOptions burn;
    CLI::App* burnCmd = app.add_subcommand("burn", "burn files and folders onto the disc");
    burnCmd->add_option("PATH", burn.compose.paths, kPathsHelp)->required();
    burnCmd->add_flag("--import-session", burn.importSession,
                      "append: keep the files of the disc's last session");
    burnCmd->add_flag("--drop-boot", burn.compose.dropBoot,
                      "with --import-session: leave out the boot record of a bootable session "
                      "(kept by default, so that the disc still boots)");
    burnCmd->add_flag("--allow-empty", burn.allowEmpty,
                      "with --import-session: go on when the disc has no file system to import");
    burnCmd->add_flag("--allow-empty-compilation", burn.allowEmptyCompilation,
                      "burn even when the paths given hold no files (a session with only the "
                      "file system, or only the imported files); refused without it");
    burnCmd->add_flag("--dry-run", burn.dryRun,
                      "do everything up to the recording: print the image's size and whether it "
                      "fits the disc, and write nothing");
    AddComposeOptions(burnCmd, burn.compose);
    AddRecordOptions(burnCmd, burn.record);
    AddCheckOptions(burnCmd, burn.check);
    Honours(burnCmd, {"--drive", "--trace", "--aspi-only", "-q", "-v", "--progress-interval"});

    std::string imageOut;
    ComposeOptions image;
    CheckOptions imageCheck;
    CLI::App* writeCmd =
        app.add_subcommand("write-image", "write files and folders into an image file");
    writeCmd->add_option("OUT", imageOut, "the image file to write")->required();
    writeCmd->add_option("PATH", image.paths, kPathsHelp)->required();
    AddComposeOptions(writeCmd, image);
    AddCheckOptions(writeCmd, imageCheck);
    Honours(writeCmd, {"--trace", "-q", "--progress-interval"});

    ComposeOptions sizeOptions;
    CLI::App* sizeCmd = app.add_subcommand(
        "size",
        "the image's size in sectors and bytes, the free blocks of the disc in the drive and "
        "whether the image fits; nothing is written (exit status 1 when it does not fit)");
    sizeCmd->add_option("PATH", sizeOptions.paths, kPathsHelp)->required();
    AddComposeOptions(sizeCmd, sizeOptions);
    Honours(sizeCmd, {"--drive", "--trace", "--aspi-only", "-q"});

    std::string imageIn;
    RecordOptions imageRecord;
    CheckOptions burnImageCheck;
    int64_t imageBuffer = 0;
    CLI::App* burnImageCmd = app.add_subcommand("burn-image", "burn an image file onto the disc");
    burnImageCmd->add_option("FILE", imageIn, "the image file (2048-byte sectors)")->required();
    AddRecordOptions(burnImageCmd, imageRecord);
    AddCheckOptions(burnImageCmd, burnImageCheck);
    AddBufferOption(burnImageCmd, &imageBuffer);
    Honours(burnImageCmd, {"--drive", "--trace", "--aspi-only", "-q", "--progress-interval"});

    std::string readOut;
    ReadOptions readOptions;
    CLI::App* readCmd = app.add_subcommand(
        "read-image",
        "read the disc into an image file: the whole disc (from block 0 to the end of its last "
        "complete session) unless --session or --last-session names one; blocks that cannot be "
        "read are zeros in the image and listed in OUT.badblocks (exit status 1), and a later "
        "read-image OUT reads only those again");
    readCmd->add_option("OUT", readOut, "the image file to write")->required();
    readCmd
        ->add_option("--session", readOptions.session,
                     "read only session N (1 is the first); the image starts at its first "
                     "block")
        ->check(CLI::Range(1, 255).description(""))
        ->type_name("N");
    readCmd
        ->add_flag("--last-session", readOptions.lastSession, "read only the last complete session")
        ->excludes("--session");
    Honours(readCmd, {"--drive", "--trace", "--aspi-only", "-q", "--progress-interval"});

    ComposeOptions compareOptions;
    bool compareAttributes = false;
    CLI::App* compareCmd = app.add_subcommand(
        "compare",
        "compare the disc's newest session with files and folders, put together as burn puts "
        "them: files missing from the disc, extra on it, or of other size or content (read "
        "through the drive, in the order of the disc's blocks); one line each on standard "
        "output, then the count. Exit status 0 when they are equal, 1 when not");
    compareCmd->add_option("PATH", compareOptions.paths, kPathsHelp)->required();
    compareCmd->add_flag("--attributes", compareAttributes,
                         "also compare the Rock Ridge modes of files and folders and the "
                         "modification times of files (to the second)");
    compareCmd->add_flag(
        "--save-path", compareOptions.savePath,
        "the folders' own paths were re-created on the disc (as burn --save-path)");
    compareCmd
        ->add_option("--exclude", compareOptions.excludes,
                     "leave out the files and folders whose name matches GLOB (as burn "
                     "--exclude; repeatable)")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    compareCmd->add_flag("--no-follow-links", compareOptions.noFollowLinks,
                         "symbolic links are links (as burn --no-follow-links), not what they "
                         "point to");
    Honours(compareCmd, {"--drive", "--trace", "--aspi-only", "-q", "--progress-interval"});

    CopyOptions copyOptions;
    CLI::App* copyCmd = app.add_subcommand(
        "copy",
        "copy the disc in --drive onto the blank disc in the drive --to, through an image file "
        "in a temporary folder (or on the fly with --on-the-fly); a disc of several sessions "
        "becomes one session that shows what its newest session shows");
    copyCmd->add_option("--to", copyOptions.to, "the drive to write (letter, index or path)")
        ->required()
        ->check(DriveValue())
        ->type_name("LETTER|INDEX|PATH");
    copyCmd
        ->add_option("--temp-dir", copyOptions.temp,
                     "the folder of the image file (as large as the disc); default TMPDIR, "
                     "else /tmp")
        ->type_name("FOLDER");
    copyCmd
        ->add_flag("--on-the-fly", copyOptions.onTheFly,
                   "no image file: the disc in --drive is read as the copy is written, at the "
                   "pace of the slower drive; a block that cannot be read stops the copy, with "
                   "the disc in --to holding what was written until then")
        ->excludes("--temp-dir");
    AddBufferOption(copyCmd, &copyOptions.buffer);
    AddRecordOptions(copyCmd, copyOptions.record);
    AddCheckOptions(copyCmd, copyOptions.check);
    Honours(copyCmd, {"--drive", "--trace", "--aspi-only", "-q", "--progress-interval"});

    bool full = false;
    CLI::App* eraseCmd = app.add_subcommand("erase", "erase a rewritable disc (quickly)");
    eraseCmd->add_flag("--full", full, "erase the whole disc, not just its table of contents");
    Honours(eraseCmd, {"--drive", "--trace", "--aspi-only", "-q", "--progress-interval"});

    CLI::App* loadCmd =
        app.add_subcommand("load", "close the tray; print the free blocks of the disc");
    CLI::App* ejectCmd = app.add_subcommand("eject", "open the tray");
    bool hold = false;
    CLI::App* lockCmd = app.add_subcommand(
        "lock",
        "keep the tray from opening: with --hold until Ctrl-C (on Linux the kernel unlocks the "
        "tray when the last program closes the drive, so a lock ends with the program that "
        "holds it)");
    lockCmd->add_flag("--hold", hold, "lock the tray and hold it locked until Ctrl-C");
    CLI::App* unlockCmd = app.add_subcommand("unlock", "let the tray open again");
    for (CLI::App* cmd : {loadCmd, ejectCmd, lockCmd, unlockCmd})
        Honours(cmd, {"--drive", "--trace", "--aspi-only"});

    std::vector<std::string> vdiscArgs;
    CLI::App* vdiscCmd =
        app.add_subcommand("vdisc", "the virtual recorders' media (runs korvath-vdisc)");
    // Everything after "vdisc" belongs to the media tool.
    vdiscCmd->fallthrough(false)->prefix_command();
    vdiscCmd->footer(
        "korvath-cli [--drive LETTER|INDEX|PATH] vdisc [--file BACKING] COMMAND\n"
        "Commands: list | show | create KIND [IMAGE] | replace KIND [IMAGE] | eject |\n"
        "          insert [KIND [IMAGE]]\n"
        "Kinds: cd-rom cd-r cd-rw dvd-rom dvd-r dvd-rw dvd-rw-ro dvd-ram dvd+rw dvd+r "
        "dvd+r-dl none\n"
        "Global option it honours: --drive (the virtual recorder). See korvath-vdisc --help and "
        "man korvath-vdisc.");

    if (argc < 2) {
        std::fputs(app.help().c_str(), stderr);
        return kExitUsage;
    }
    // A word that names no command: say so, with the commands there are.
    const std::string word = CommandWord(argc, argv);
    std::string names;
    bool known = false;
    for (const CLI::App* cmd : app.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + cmd->get_name();
        known = known || cmd->get_name() == word;
    }
    if (!word.empty() && !known) {
        Error("unknown command '%s'; the commands are %s (korvath-cli --help)", word.c_str(),
              names.c_str());
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? kExitOk : kExitUsage;
    }

    const std::string name = app.get_subcommands().front()->get_name();
    if (name == "drives") return ListDrives(g, drivesJson);
    if (name == "info") return ShowInfo(g, infoJson);
    if (name == "burn") return Burn(g, burn);
    if (name == "size") return Size(g, sizeOptions);
    if (name == "write-image") return WriteImage(g, imageOut, image, imageCheck);
    if (name == "burn-image")
        return BurnImage(g, imageIn, imageRecord, burnImageCheck, imageBuffer);
    if (name == "read-image") return ReadImage(g, readOut, readOptions);
    if (name == "compare") return Compare(g, compareOptions, compareAttributes);
    if (name == "copy") return Copy(g, copyOptions);
    if (name == "erase") return Erase(g, full);
    if (name == "load") return Tray(g, TrayCommand::Load);
    if (name == "eject") return Tray(g, TrayCommand::Eject);
    if (name == "lock") return hold ? Tray(g, TrayCommand::HoldLock) : Tray(g, TrayCommand::Lock);
    if (name == "unlock") return Tray(g, TrayCommand::Unlock);
    if (name == "vdisc") return Vdisc(g, vdiscCmd->remaining());
    return kExitUsage;
}
