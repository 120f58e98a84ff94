// korvath-cli: the options every command understands, the options of the
// commands that compose and record, and the commands themselves. The argument
// parser (main.cpp) fills the records; each command returns the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvcli {

enum ExitStatus : int {
    kExitOk = 0,      // the operation succeeded
    kExitFailed = 1,  // the operation failed (the reason is on standard error)
    kExitUsage = 2,   // the command line was wrong
};

struct GlobalOptions {
    std::string drive;  // letter ("V", "V:"), index into the drive list, or device path
                        // ("/dev/sr0", a link to it); empty: the first
    std::string trace;  // trace log file; empty: none
    bool aspiOnly = false;
    bool quiet = false;
    bool verbose = false;   // also the file list of an imported session (on standard error)
    double interval = 2.0;  // seconds between progress lines when stderr is not a terminal
};

// How the files end up in the image.
struct ComposeOptions {
    bool dropBoot = false;  // an imported session's boot record is left out
    // Folders and files, in the order given; "DISC_PATH=SOURCE" puts SOURCE at
    // DISC_PATH on the disc (a graft point).
    std::vector<std::string> paths;
    std::vector<std::string> excludes;  // --exclude: names (globs) left out of the folders
    std::string label;
    bool hasLabel = false;
    bool savePath = false;  // re-create each folder's own path under the root
    bool udf = false;
    bool noJoliet = false;
    bool replace = false;        // a later entry of the same name replaces the earlier one
    bool longNames = false;      // ISO 9660 names are the long names (enhanced descriptor)
    bool noFollowLinks = false;  // symbolic links are left out (else followed)
    bool rockRidge = true;       // POSIX names, modes, owners and times (Rock Ridge)
    std::string boot;            // El Torito boot image
    int64_t bufferBytes = 0;     // recording buffer; 0: the engine's default
};

// A write speed: a multiple of the disc kind's 1x speed, or kB/s. Both 0: the
// fastest.
struct Speed {
    double times = 0;  // "8", "8x", "4.5x"
    int kbps = 0;      // "11080k"
};

// How the drive records.
struct RecordOptions {
    bool closeDisc = false;
    bool testWrite = false;
    bool opc = false;
    bool noUnderrunProtection = false;
    bool newSession = false;  // a disc that holds sessions gets one that shows only the new files
    Speed speed;
};

// What is checked of a recording, when asked: the image's digests (MD5 and
// SHA-256, printed at the end) and the read-back that compares it with what
// was sent (which makes the digests too).
struct CheckOptions {
    bool verify = false;
    bool digest = false;
};

struct BurnOptions {
    ComposeOptions compose;
    RecordOptions record;
    CheckOptions check;
    bool importSession = false;
    bool allowEmpty = false;             // --import-session on a disc without a file system goes on
    bool allowEmptyCompilation = false;  // a session without new files is burned
    bool dryRun = false;                 // everything up to the recording, which is left out
};

// ---- value parsing for the argument parser; each returns false on a bad value
// A byte count in the units every size is shown in: decimal, k = 1000, M = 10^6,
// G = 10^9 ("64M", "512kB", "1048576"); the binary units are taken when named
// ("64MiB", "512KiB").
bool ParseSize(const std::string& text, int64_t* bytes);
// "max" or "0": the fastest; "8", "8x", "4.5x": a multiple of 1x; "11080k",
// "11080kB/s": kB/s.
bool ParseSpeed(const std::string& text, Speed* speed);
// "V", "v:", "3": a drive letter, or an index into the drive list; a text with
// a '/' is a device path (*letter 0, *index -1), which the drive list resolves.
bool ParseDrive(const std::string& text, char* letter, int* index);

// The volume label as each file system takes it: ISO 9660 keeps kIsoLabelChars
// of A-Z, 0-9 and _ (letters in upper case, any other character becomes _),
// Joliet kJolietLabelChars characters as typed, UDF kUdfLabelChars.
constexpr int kIsoLabelChars = 31;
constexpr int kJolietLabelChars = 16;
constexpr int kUdfLabelChars = 15;
struct VolumeLabels {
    std::string iso;
    std::string joliet;        // also the UDF label, cut further there
    bool isoReplaced = false;  // characters outside the ISO 9660 set became _
    bool isoCut = false;
    bool jolietCut = false;
    bool udfCut = false;
};
VolumeLabels MakeVolumeLabels(const std::string& label);
// KORVATH and today's date, "KORVATH20261216": 15 characters, which every
// file system takes whole (UDF keeps 15).
std::string DefaultVolumeLabel();
// SOURCE_DATE_EPOCH: -1 when unset or empty, else its seconds since 1970 (UTC).
// False when it is set to something other than a number of seconds up to the
// end of the year 9999.
bool SourceDateEpoch(int64_t* seconds);

// ---- commands
// json: one JSON object on standard output instead of the lines for people.
int ListDrives(const GlobalOptions& g, bool json);
int ShowInfo(const GlobalOptions& g, bool json);
int Burn(const GlobalOptions& g, const BurnOptions& o);
// The image's size and whether it fits the disc in the drive; nothing is written.
int Size(const GlobalOptions& g, const ComposeOptions& o);
int WriteImage(const GlobalOptions& g, const std::string& out, const ComposeOptions& o,
               const CheckOptions& check);
int BurnImage(const GlobalOptions& g, const std::string& image, const RecordOptions& r,
              const CheckOptions& check, int64_t bufferBytes);
int Erase(const GlobalOptions& g, bool full);
// Lock refuses (a lock would end with the program, see lock --help); HoldLock
// locks and keeps the tray locked until Ctrl-C.
enum class TrayCommand { Load, Eject, Lock, HoldLock, Unlock };
int Tray(const GlobalOptions& g, TrayCommand command);
// Which blocks of the disc read-image and copy read.
struct ReadOptions {
    int session = 0;           // 1 up: that session alone
    bool lastSession = false;  // the last complete session alone
    // Else the whole disc, from block 0 to the end of its last complete session.
};
// Reads the disc into the image file `out`; the blocks that cannot be read are
// zeros there and listed in out.badblocks, which a later run retries.
int ReadImage(const GlobalOptions& g, const std::string& out, const ReadOptions& o);
// Compares the disc's newest session with the files and folders of o.paths
// (as burn would put them on it); attributes: also modes and times.
int Compare(const GlobalOptions& g, const ComposeOptions& o, bool attributes);
// Copies the disc in --drive onto the blank disc in the drive `to`.
struct CopyOptions {
    std::string to;
    std::string temp;       // the folder of the image file; empty: TMPDIR or /tmp
    bool onTheFly = false;  // read the source as the copy is written, without an image file
    int64_t buffer = 0;     // the recording buffer in bytes; 0: the engine's
    RecordOptions record;
    CheckOptions check;
};
int Copy(const GlobalOptions& g, const CopyOptions& o);
// Runs korvath-vdisc (beside this program) with the arguments given.
int Vdisc(const GlobalOptions& g, const std::vector<std::string>& args);

}  // namespace kvcli
