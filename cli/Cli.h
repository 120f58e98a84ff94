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
    std::string drive;  // letter ("V", "V:") or index into the drive list; empty: the first
    std::string trace;  // trace log file; empty: none
    bool aspiOnly = false;
    bool quiet = false;
    bool verbose = false;   // also the file list of an imported session (on standard error)
    double interval = 2.0;  // seconds between progress lines when stderr is not a terminal
};

// How the files end up in the image.
struct ComposeOptions {
    std::vector<std::string> paths;  // folders and files, in the order given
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

// A write speed: kB/s, or a multiple of the disc kind's 1x speed.
struct Speed {
    int value = 0;  // 0: the fastest
    bool factor = false;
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

struct BurnOptions {
    ComposeOptions compose;
    RecordOptions record;
    bool importSession = false;
    bool allowEmpty = false;  // --import-session on a disc without a file system goes on
};

// ---- value parsing for the argument parser; each returns false on a bad value
// "4M", "64MiB", "512k", "1048576": a byte count with an optional binary suffix.
bool ParseSize(const std::string& text, int64_t* bytes);
// "0", "max", "8x", "11080": kB/s, or a multiple of 1x with the suffix x.
bool ParseSpeed(const std::string& text, Speed* speed);
// "V", "v:", "3": a drive letter, or an index into the drive list.
bool ParseDrive(const std::string& text, char* letter, int* index);

// ---- commands
int ListDrives(const GlobalOptions& g);
int ShowInfo(const GlobalOptions& g);
int Burn(const GlobalOptions& g, const BurnOptions& o);
int WriteImage(const GlobalOptions& g, const std::string& out, const ComposeOptions& o);
int BurnImage(const GlobalOptions& g, const std::string& image, const RecordOptions& r,
              int64_t bufferBytes);
int Erase(const GlobalOptions& g, bool full);
enum class TrayCommand { Load, Eject, Lock, Unlock };
int Tray(const GlobalOptions& g, TrayCommand command);
// Runs korvath-vdisc (beside this program) with the arguments given.
int Vdisc(const GlobalOptions& g, const std::vector<std::string>& args);

}  // namespace kvcli
