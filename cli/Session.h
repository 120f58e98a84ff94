// One run of korvath-cli against the engine: the facade object, the drive list
// as the global options ask for it, the selected drive, and the one way of
// telling the user why an operation failed.
#pragma once

#include <string>

#include "Cli.h"
#include "engine/facade/BurnEngine.h"

namespace kvcli {

// "korvath-cli: " and the message, on standard error.
void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The index in the drive list of the drive a device path names (links
// followed): a Linux device, or the backing file of a virtual recorder; -1
// when none.
int DriveIndexOfPath(CBurnEngine& e, const std::string& path);
// "no CD/DVD recorder found", with what kept the drives from the list.
void ReportNoDrive(bool aspiOnly);

// A sense key (-1: unknown), ASC and ASCQ in words.
std::string DescribeSense(int key, int asc, int ascq);

class Session {
public:
    explicit Session(const GlobalOptions& g) : g_(g) {}

    CBurnEngine& engine() { return engine_; }
    const GlobalOptions& options() const { return g_; }

    // Rescans the drives when --trace or --aspi-only ask for it (the engine's
    // own first scan has neither). False, with a message, when the trace log
    // cannot be created.
    bool Scan();
    // Scan, then select the drive of --drive (the first drive without it).
    bool SelectDrive();
    // SelectDrive, then TEST UNIT READY: a disc must be in the drive.
    bool SelectReadyDrive();
    // "V:" of the selected drive (or "drive 3" when it has no letter).
    std::string DriveName() const { return driveName_; }
    // The selected drive's letter in the drive list (kUnknownLetter or 0: none).
    char DriveLetter();

    // Takes both error codes (the compilation's, then the drive's), so that
    // what is reported next belongs to the operation that follows.
    void ClearErrorCodes();

    // The drive's last sense data (key, ASC, ASCQ) in words.
    std::string SenseText();

    // Messages about the operation's course, on standard error unless --quiet.
    void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Reports a failed operation: the engine's error text and what the drive
    // reported, on standard error. Returns kExitFailed.
    int Fail(const std::string& what);

private:
    const GlobalOptions& g_;
    CBurnEngine engine_;
    std::string driveName_;
};

}  // namespace kvcli
