#include "Session.h"

#include <scsi/sg_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kvcli {

namespace {

void VPrint(const char* prefix, const char* format, va_list args) {
    std::fputs(prefix, stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

}  // namespace

// A sense key, ASC and ASCQ in words, as sg3_utils names every code a drive
// may send: "Not Ready, Medium not present (sense 2/3A/00)".
std::string DescribeSense(int key, int asc, int ascq) {
    char keyText[64] = {}, ascText[160] = {};
    std::string s;
    if (key >= 0) s = sg_get_sense_key_str(key, sizeof keyText, keyText);
    if (asc != 0 || ascq != 0 || key < 0) {
        std::string text = sg_get_asc_ascq_str(asc, ascq, sizeof ascText, ascText);
        const std::string prefix = "Additional sense: ";
        if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
        s += (s.empty() ? "" : ", ") + text;
    }
    char codes[48];
    if (key >= 0)
        std::snprintf(codes, sizeof codes, "sense %X/%02X/%02X", key, asc, ascq);
    else
        std::snprintf(codes, sizeof codes, "ASC %02Xh, ASCQ %02Xh", asc, ascq);
    return s.empty() ? codes : s + " (" + codes + ")";
}

void Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrint("korvath-cli: ", format, args);
    va_end(args);
}

void Session::Note(const char* format, ...) {
    if (g_.quiet) return;
    va_list args;
    va_start(args, format);
    VPrint("", format, args);
    va_end(args);
}

bool Session::Scan() {
    if (g_.trace.empty() && !g_.aspiOnly) return true;
    const char* trace = g_.trace.empty() ? nullptr : g_.trace.c_str();
    if (!engine_.ScanDrives(g_.aspiOnly ? 1 : 0, nullptr, 0, trace) && trace) {
        // A scan that finds no drive also answers 0; only a log that could not
        // be opened (the engine refuses a link in the last place) stops the
        // command here.
        const int why = errno;
        struct stat st {};
        if (lstat(trace, &st) == 0 && S_ISLNK(st.st_mode)) {
            Error("cannot create the trace log %s: it is a symbolic link; name the file itself",
                  trace);
            return false;
        }
        if (lstat(trace, &st) != 0 || access(trace, W_OK) != 0) {
            Error("cannot create the trace log %s: %s", trace,
                  std::strerror(why != 0 ? why : errno));
            return false;
        }
    }
    return true;
}

bool Session::SelectDrive() {
    if (!Scan()) return false;
    const int count = engine_.GetDriveCount();
    if (count == 0) {
        Error("no CD/DVD recorder found%s", g_.aspiOnly ? " through the ASPI library" : "");
        return false;
    }
    char letter = 0;
    int index = 0;
    if (!g_.drive.empty()) ParseDrive(g_.drive, &letter, &index);
    if (letter) {
        if (!engine_.SelectDriveByLetter(letter)) {
            Error("no drive %c: (see korvath-cli drives)", letter);
            return false;
        }
    } else if (index >= count) {
        Error("no drive with index %d: %d drive(s) found (see korvath-cli drives)", index, count);
        return false;
    } else if (!engine_.SelectDrive(index)) {
        Error("drive %d does not answer (%s)", index, engine_.GetDriveName(index));
        return false;
    }
    const char l = DriveLetter();
    driveName_ = l != kUnknownLetter && l != 0
                     ? std::string(1, l) + ":"
                     : "drive " + std::to_string(engine_.GetDriveIdentity().index);
    return true;
}

char Session::DriveLetter() {
    return engine_.GetDriveIdentity().letter;
}

bool Session::SelectReadyDrive() {
    if (!SelectDrive()) return false;
    ClearErrorCodes();
    if (engine_.IsDriveReady()) return true;
    Error("%s is not ready: %s", driveName_.c_str(), SenseText().c_str());
    engine_.GetLastErrorCode();
    return false;
}

std::string Session::SenseText() {
    const EngineFailure f = engine_.GetLastFailure();
    return DescribeSense(f.lastSenseKey, f.lastAsc, f.lastAscq);
}

void Session::ClearErrorCodes() {
    engine_.GetLastErrorCode();
    engine_.GetLastErrorCode();
}

int Session::Fail(const std::string& what) {
    // Look at both codes before the text takes the first of them.
    const EngineFailure f = engine_.GetLastFailure();
    const int imageCode = f.imageError;
    const int driveCode = f.driveError;
    const std::string text = engine_.GetLastErrorText();
    Error("%s failed", what.c_str());
    if (imageCode != 0 || driveCode != 0) std::fprintf(stderr, "  engine: %s\n", text.c_str());
    if (driveCode != 0) {
        std::fprintf(stderr, "  %s reported: %s\n",
                     driveName_.empty() ? "the drive" : driveName_.c_str(),
                     DescribeSense(f.senseKey, driveCode >> 8, driveCode & 0xFF).c_str());
    }
    if (f.systemError != 0)
        std::fprintf(stderr, "  system: %s\n", std::strerror(static_cast<int>(f.systemError)));
    return kExitFailed;
}

}  // namespace kvcli
