#include "Session.h"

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

const char* SenseKeyName(int key) {
    static const char* const names[16] = {
        "NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
        "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
        "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
        "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",     "RESERVED",
    };
    return key >= 0 && key < 16 ? names[key] : nullptr;
}

// The additional sense codes a recorder answers most often (MMC and SPC).
const char* AdditionalSenseText(int asc, int ascq) {
    struct Entry {
        uint8_t asc, ascq;
        const char* text;
    };
    static const Entry table[] = {
        {0x04, 0x00, "not ready, cause not reportable"},
        {0x04, 0x01, "becoming ready"},
        {0x04, 0x04, "format in progress"},
        {0x04, 0x07, "operation in progress"},
        {0x04, 0x08, "long write in progress"},
        {0x0C, 0x00, "write error"},
        {0x11, 0x00, "unrecovered read error"},
        {0x20, 0x00, "invalid command operation code"},
        {0x21, 0x00, "logical block address out of range"},
        {0x21, 0x02, "invalid address for write"},
        {0x24, 0x00, "invalid field in command"},
        {0x26, 0x00, "invalid field in parameter list"},
        {0x28, 0x00, "medium may have changed"},
        {0x29, 0x00, "power on or reset"},
        {0x30, 0x00, "incompatible medium installed"},
        {0x30, 0x05, "cannot write medium, incompatible format"},
        {0x3A, 0x00, "medium not present"},
        {0x53, 0x02, "medium removal prevented"},
        {0x64, 0x00, "illegal mode for this track"},
        {0x72, 0x00, "session fixation error"},
        {0x73, 0x03, "power calibration area error"},
    };
    for (const Entry& e : table)
        if (e.asc == asc && e.ascq == ascq) return e.text;
    return nullptr;
}

// A sense key, ASC and ASCQ in words, e.g. "NOT READY, medium not present".
std::string DescribeSense(int key, int asc, int ascq) {
    std::string s;
    if (const char* k = SenseKeyName(key)) s = k;
    const char* text = AdditionalSenseText(asc, ascq);
    if (text) s += (s.empty() ? "" : ", ") + std::string(text);
    char codes[48];
    if (key >= 0)
        std::snprintf(codes, sizeof codes, "sense %X/%02X/%02X", key, asc, ascq);
    else
        std::snprintf(codes, sizeof codes, "ASC %02Xh, ASCQ %02Xh", asc, ascq);
    return s.empty() ? codes : s + " (" + codes + ")";
}

}  // namespace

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
    if (f.systemError != 0) std::fprintf(stderr, "  system error %u\n", f.systemError);
    return kExitFailed;
}

}  // namespace kvcli
