#include "Session.h"

#include <grp.h>
#include <scsi/sg_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/facade/Companions.h"
#include "engine/facade/DriveDevices.h"

namespace kvcli {

namespace {

void VPrint(const char* prefix, const char* format, va_list args) {
    std::fputs(prefix, stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

// The file a path names once every link is followed; the path itself when
// that cannot be told.
std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string r = real;
    std::free(real);
    return r;
}

// A device path that names no drive of the list: missing, not open to this
// user, or no CD/DVD recorder.
void ReportUnlistedDevice(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        Error("%s: %s (see korvath-cli drives)", path.c_str(), std::strerror(errno));
        return;
    }
    if (S_ISBLK(st.st_mode) && access(path.c_str(), R_OK | W_OK) != 0) {
        const int why = errno;
        const group* gr = getgrgid(st.st_gid);
        Error(
            "cannot open %s: %s; the members of the group %s may use it (sudo usermod -aG %s "
            "$USER, then log in again)",
            path.c_str(), std::strerror(why), gr ? gr->gr_name : "cdrom",
            gr ? gr->gr_name : "cdrom");
        return;
    }
    Error("%s is none of the CD/DVD recorders (see korvath-cli drives)", path.c_str());
}

}  // namespace

int DriveIndexOfPath(CBurnEngine& e, const std::string& path) {
    const std::string wanted = RealPath(path);
    for (int i = 0; i < e.GetDriveCount(); ++i) {
        DriveDevice d;
        if (GetDriveDevice(e.GetDriveLetter(i), &d) && RealPath(d.path) == wanted) return i;
    }
    return -1;
}

// Why the virtual recorders' discs have no folder: the home folder (or the
// XDG data folder) is not set, missing or not writable; empty when it is fine.
std::string HomeProblem() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const bool useXdg = xdg && *xdg;
    const std::string name = useXdg ? "data folder XDG_DATA_HOME" : "home folder";
    if (!useXdg && (!home || !*home)) return "HOME is not set";
    const char* folder = useXdg ? xdg : home;
    struct stat st {};
    if (stat(folder, &st) != 0)
        return "the " + name + " " + folder + " is missing (" + std::strerror(errno) + ")";
    if (!S_ISDIR(st.st_mode)) return "the " + name + " " + folder + " is not a folder";
    if (access(folder, W_OK) != 0)
        return "the " + name + " " + folder + " is not writable (" + std::strerror(errno) + ")";
    return {};
}

void ReportNoDrive(bool aspiOnly) {
    std::string library;
    if (aspiOnly && !CompanionLibraryLoads("WNASPI32.DLL", &library)) {
        Error(
            "no CD/DVD recorder found: the ASPI library %s, which comes with korvath-cli, "
            "cannot be loaded; install Korvath again or keep its files together",
            library.c_str());
        return;
    }
    std::string problems = GetDriveProblems();
    const std::string home = problems.empty() ? std::string() : HomeProblem();
    if (!home.empty()) problems += home + "\n";
    Error("no CD/DVD recorder found%s%s", aspiOnly ? " through the ASPI library" : "",
          problems.empty() ? "" : ":");
    if (!problems.empty()) std::fputs(problems.c_str(), stderr);
}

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
        ReportNoDrive(g_.aspiOnly);
        return false;
    }
    char letter = 0;
    int index = 0;
    if (!g_.drive.empty()) ParseDrive(g_.drive, &letter, &index);
    if (index < 0) {
        index = DriveIndexOfPath(engine_, g_.drive);
        if (index < 0) {
            ReportUnlistedDevice(g_.drive);
            return false;
        }
    }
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
    // "In use by another program" is the system's answer already said in words.
    if (f.systemError != 0 && imageCode != kErrorDriveInUse)
        std::fprintf(stderr, "  system: %s\n", engine_.GetSystemErrorText(f.systemError));
    return kExitFailed;
}

}  // namespace kvcli
