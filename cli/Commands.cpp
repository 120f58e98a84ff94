// The commands that record, erase and move the tray.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Compose.h"
#include "ImageOutput.h"
#include "Media.h"
#include "Progress.h"
#include "Session.h"
#include "WholeImage.h"
#include "engine/facade/DriveDevices.h"

namespace kvcli {

namespace {

// The drive's recording options; the engine sends them with the recording.
void ApplyRecordOptions(Session& s, const RecordOptions& r) {
    CBurnEngine& e = s.engine();
    e.SetTestWrite(r.testWrite ? 1 : 0);
    e.SetUnderrunProtection(r.noUnderrunProtection ? 0 : 1);
    e.SetOpc(r.opc ? 1 : 0);
    e.SetCloseDisc(r.closeDisc ? 1 : 0);
    if (r.speed.times == 0 && r.speed.kbps == 0) return;
    const int oneX = OneXSpeed(e.GetMediaType());
    const int kbps =
        r.speed.kbps != 0 ? r.speed.kbps : static_cast<int>(std::lround(r.speed.times * oneX));
    if (!e.SetSpeed(0, kbps)) {
        e.GetLastErrorCode();
        s.Note("The drive did not take the write speed %d kB/s; it chooses its own.", kbps);
        return;
    }
    s.Note("Write speed: %d kB/s (%.1fx).", kbps, static_cast<double>(kbps) / oneX);
}

// The digests and the read-back asked for; the engine makes both.
void ApplyCheckOptions(Session& s, const CheckOptions& c) {
    s.engine().SetImageDigest(c.digest || c.verify ? 1 : 0);
    s.engine().SetVerify(c.verify ? 1 : 0);
}

// After a recording that wrote everything: its digests, and what the
// read-back found, in lines scripts read ("md5:", "sha256:", "verified:").
// They were asked for (--digest, --verify), so they go to standard output,
// also with --quiet.
void ReportCheck(Session& s, Job job) {
    const RecordingCheck c = s.engine().GetRecordingCheck();
    const bool verify = s.engine().GetVerify() != 0;
    if (c.md5[0]) {
        std::printf("md5:            %s\n", c.md5);
        std::printf("sha256:         %s\n", c.sha256);
    }
    if (!verify) return;
    const char* from = job == Job::ImageFile ? "the image file" : "the disc";
    switch (c.verify) {
        case kVerifySame:
            std::printf("verified:       yes, read back from %s as written\n", from);
            break;
        case kVerifyDiffers:
        case kVerifyUnreadable: {
            std::string where;
            if (c.firstBad >= 0) {
                where = ": sector " + std::to_string(c.firstBad);
                if (c.startBlock != 0)
                    where += " (block " + std::to_string(c.startBlock + c.firstBad) + ")";
                where += c.verify == kVerifyDiffers ? " differs" : " cannot be read";
                // An image burned whole (burn-image, copy) has no file map:
                // only a composed one can say the sector is no file's.
                if (c.file[0])
                    where += std::string(", in file ") + c.file;
                else if (s.engine().GetFileCount() > 0)
                    where += ", in no file (the file system's own structures)";
            }
            std::printf("verified:       no%s\n", where.c_str());
            if (c.readMd5[0])
                std::fprintf(stderr, "  read back from %s: md5 %s, sha256 %s\n", from, c.readMd5,
                             c.readSha256);
            break;
        }
        case kVerifyStopped:
            std::printf("verified:       no, stopped after %lld sectors\n",
                        static_cast<long long>(c.sectors));
            break;
        default:
            if (job == Job::Burn && s.engine().GetTestWrite())
                s.Note("Not verified: a test write records nothing to read back.");
            break;
    }
}

// A CD-ROM or DVD-ROM drive: refused before anything is sent to the disc.
bool CheckDriveWrites(Session& s) {
    if (!s.engine().IsReadOnlyDrive()) return true;
    Error("%s is a CD/DVD-ROM drive and cannot write discs", s.DriveName().c_str());
    return false;
}

// After GetMediaType found no kind: whether the drive answered busy or not
// ready instead (another program's format or closing, a disc still spinning
// up), which is then the reason given, never a fact about the disc.
bool DriveAtWork(Session& s, const char* nothingDone) {
    const EngineFailure f = s.engine().GetLastFailure();
    if (f.lastBusy) {
        Error(
            "%s is busy: it answered BUSY when asked which disc it holds; %s. Try again once "
            "the drive is free",
            s.DriveName().c_str(), nothingDone);
        return true;
    }
    constexpr int kNotReadyKey = 2, kAscNotReady = 0x04;
    if (f.lastSenseKey == kNotReadyKey && f.lastAsc == kAscNotReady) {
        Error("%s is not ready: %s; %s. Try again once the drive is done", s.DriveName().c_str(),
              s.SenseText().c_str(), nothingDone);
        return true;
    }
    return false;
}

// After a check of the disc failed: whether the disc went away since the drive
// said it was ready (another program opened the tray, before or after the
// disc's kind was read), which is then the reason given, never the disc's
// being full.
bool DiscWentAway(Session& s) {
    if (s.engine().IsDriveReady()) return false;
    Error("%s is not ready: %s", s.DriveName().c_str(), s.SenseText().c_str());
    return true;
}

// The disc must take `sectors` more. A disc that is overwritten from its start
// (DVD+RW, DVD-RAM, restricted-overwrite DVD-RW without an imported session)
// counts its whole capacity.
bool CheckWritable(Session& s) {
    CBurnEngine& e = s.engine();
    const int media = e.GetMediaType();
    if (media == kMediaNone && DriveAtWork(s, "nothing was written")) return false;
    if (const char16_t* why = CBurnEngine::DescribeMedia(media).refusal) {
        // The engine's reasons of a kind are ASCII.
        std::string reason;
        for (; *why; ++why) reason += static_cast<char>(*why);
        Error("the disc in %s (%s) cannot be written: %s", s.DriveName().c_str(), MediaName(media),
              reason.c_str());
        return false;
    }
    if (!e.IsDiscWritable()) {
        if (DiscWentAway(s)) return false;
        const bool readOnly = CBurnEngine::DescribeMedia(media).readOnly;
        Error("the disc in %s (%s) cannot be written: %s", s.DriveName().c_str(), MediaName(media),
              readOnly               ? "it is read-only"
              : e.IsDiscRewritable() ? "it is closed or full; erase it first"
                                     : "it is closed or full");
        return false;
    }
    return true;
}

bool CheckDisc(Session& s, int64_t sectors) {
    CBurnEngine& e = s.engine();
    if (!CheckWritable(s)) return false;
    const int64_t free = e.GetFreeBlocks();
    if (sectors > free) {
        if (DiscWentAway(s)) return false;
        Error("the image needs %lld sectors (%s) but the disc in %s has %lld free (%s)",
              static_cast<long long>(sectors), Megabytes(sectors).c_str(), s.DriveName().c_str(),
              static_cast<long long>(free), Megabytes(free).c_str());
        return false;
    }
    return true;
}

// Media that have no simulated write: the drive would record for real.
bool HasTestWrite(int media) {
    return CBurnEngine::DescribeMedia(media).testWrite;
}

// What the disc must allow before anything is sent to it: a test write only
// where the drive can simulate, and a new session over earlier ones only when
// asked for (it hides their files from every reader).
bool CheckRequest(Session& s, const RecordOptions& r, bool importSession) {
    CBurnEngine& e = s.engine();
    const int media = e.GetMediaType();
    if (r.testWrite && !HasTestWrite(media)) {
        Error(
            "%s discs (in %s) have no test write: the drive would record for real; nothing "
            "was done",
            MediaName(media), s.DriveName().c_str());
        return false;
    }
    const int sessions = e.GetSessionsToKeep();
    if (sessions > 0 && !importSession && !r.newSession) {
        Error(
            "the disc in %s already holds %d session%s; a new session without "
            "--import-session shows only the new files, and no reader shows the earlier "
            "ones any more. Add --import-session to keep them, or --new-session to write "
            "the new files alone",
            s.DriveName().c_str(), sessions, sessions == 1 ? "" : "s");
        return false;
    }
    return true;
}

// The image's size on standard output, then the disc it would go onto with its
// free blocks and whether the image fits, as size and burn --dry-run print
// them. The drive is asked with reading commands only. False, with a message,
// when the image does not fit.
void PrintImageSize(int64_t sectors) {
    std::printf("image:          %lld sectors, %lld bytes (%s)\n", static_cast<long long>(sectors),
                static_cast<long long>(sectors * kSectorSize), Megabytes(sectors).c_str());
}

bool PrintFit(Session& s, int64_t sectors) {
    CBurnEngine& e = s.engine();
    PrintImageSize(sectors);
    e.SetReadOnlyQueries(1);
    const bool ready = e.IsDriveReady();
    const int media = ready ? e.GetMediaType() : 0;
    bool fits = true;
    if (!ready) {
        std::printf("disc:           none in %s\n", s.DriveName().c_str());
    } else if (!e.IsDiscWritable()) {
        std::printf("disc:           %s in %s, not writable\n", MediaName(media),
                    s.DriveName().c_str());
        fits = false;
    } else {
        const int64_t free = e.GetFreeBlocks();
        std::printf("disc:           %s in %s, %lld free blocks (%s)\n", MediaName(media),
                    s.DriveName().c_str(), static_cast<long long>(free), Megabytes(free).c_str());
        fits = sectors <= free;
        std::printf("fits:           %s\n", fits ? "yes" : "no");
    }
    e.SetReadOnlyQueries(0);
    if (!fits) e.GetLastErrorCode();
    return fits;
}

// After a start call that failed: whether a Ctrl-C stopped its set-up, which
// is then said with what the disc was left with.
bool StoppedInSetUp(Session& s) {
    int phase = kPhaseNone;
    if (!SetUpInterrupted(&phase) || s.engine().GetLastFailure().imageError != kErrorAborted)
        return false;
    s.engine().GetLastErrorCode();
    Error(
        "burn interrupted while the disc in %s was set up, before any data of the new "
        "session was written",
        s.DriveName().c_str());
    if (phase == kPhaseFormatting)
        std::fprintf(stderr,
                     "  the drive was formatting the disc and goes on by itself; the next burn "
                     "waits for the format to end\n");
    return true;
}

// Runs a started recording to its end and reports it; tellsDiscState false:
// a failure says nothing of how the disc was left (the caller says it).
int FinishRecording(Session& s, Completion& c, Job job, int64_t sectors, const std::string& what,
                    const std::string& where, bool tellsDiscState = true) {
    const bool ended = WaitForCompletion(s, c, job, sectors);
    if (!ended && job == Job::Burn && Interrupted() && !s.engine().GetTestWrite() &&
        s.engine().GetOperationProgress().closing == kClosingComplete &&
        s.engine().GetLastFailure().imageError == kErrorAborted &&
        s.engine().GetLastFailure().failedCommand < 0) {
        // The stop came once every sector was written and the session was
        // being closed: the closing went on, and the disc holds the whole
        // session. Only the read-back, when one was asked for, did not run.
        if (s.engine().GetVerify()) {
            Error("%s interrupted before the verify", what.c_str());
            std::fprintf(stderr,
                         "  every sector was written: the session on %s is complete and closed, "
                         "but it was not read back\n",
                         where.c_str());
            return kExitFailed;
        }
        s.Note("Interrupted too late to stop: every sector was written.");
        s.Note("%s", DiscStateAfter(s, true).c_str());
        return kExitOk;
    }
    if (!ended) {
        // A failed write leaves no error code (the engine keeps the drive's
        // last code out of a recording); how far it came still tells.
        CBurnEngine& e = s.engine();
        const EngineFailure f = e.GetLastFailure();
        if (f.imageError == kErrorVerifyFailed) {
            // Everything was written; what was read back differs, or a read
            // failed (the drive's answer to it is the recording's failed
            // command). A drive error from before the recording is no part of it.
            Error("%s verify failed", what.c_str());
            std::fprintf(stderr, "  engine: %s\n", e.GetLastErrorText());
            if (e.GetRecordingCheck().verify == kVerifyUnreadable && f.failedCommand >= 0)
                std::fprintf(stderr, "  the drive refused %s: %s\n", f.failedCommandName,
                             DescribeSense(f.failedSenseKey, f.failedAsc, f.failedAscq).c_str());
            ReportCheck(s, job);
            if (job == Job::Burn)
                std::fprintf(stderr, "  the disc in %s does not hold what was sent\n",
                             where.c_str());
            return kExitFailed;
        }
        const bool reason = f.imageError != 0 || f.driveError != 0 || f.failedCommand >= 0;
        const int64_t written = std::min<int64_t>(e.GetSectorsWritten(), sectors);
        s.Fail(what);
        if (f.failedCommand >= 0 && f.failedBusy) {
            std::fprintf(stderr,
                         "  the drive answered %s with BUSY until the program stopped "
                         "waiting\n",
                         f.failedCommandName);
        } else if (f.failedCommand >= 0) {
            std::fprintf(stderr, "  the drive refused %s: %s\n", f.failedCommandName,
                         DescribeSense(f.failedSenseKey, f.failedAsc, f.failedAscq).c_str());
            if (f.failedSystemError != 0)
                std::fprintf(stderr, "  system: %s\n", e.GetSystemErrorText(f.failedSystemError));
        }
        if (!Interrupted() && written < sectors)
            std::fprintf(stderr, "  it stopped after %lld of %lld sectors%s\n",
                         static_cast<long long>(written), static_cast<long long>(sectors),
                         job == Job::ImageFile ? "; is the disk full?" : "");
        if (!reason && job == Job::Burn && s.options().trace.empty())
            std::fprintf(stderr,
                         "  --trace FILE logs every command sent to the drive and its answer\n");
        if (job == Job::Burn && tellsDiscState) {
            const std::string state = DiscStateAfter(s, false);
            if (!state.empty()) std::fprintf(stderr, "%s\n", state.c_str());
        }
        return kExitFailed;
    }
    if (job == Job::Burn && s.engine().GetTestWrite()) {
        s.Note("Simulated: nothing was recorded on %s.", where.c_str());
        ReportCheck(s, job);
        return kExitOk;
    }
    s.Note("Done: %s (%lld sectors) %s %s.", Megabytes(sectors).c_str(),
           static_cast<long long>(sectors), job == Job::ImageFile ? "written to" : "recorded on",
           where.c_str());
    ReportCheck(s, job);
    if (InterruptedAfterLastSector())
        s.Note("%s",
               job == Job::ImageFile ? "The image is complete." : DiscStateAfter(s, true).c_str());
    return kExitOk;
}

}  // namespace

int Burn(const GlobalOptions& g, const BurnOptions& o) {
    Session s(g);
    if (!s.SelectDrive() || !CheckDriveWrites(s) || !s.SelectReadyDrive()) return kExitFailed;
    CBurnEngine& e = s.engine();
    if (!CheckWritable(s) || !CheckRequest(s, o.record, o.importSession)) return kExitFailed;
    CatchInterrupts();
    ApplyCheckOptions(s, o.check);
    int newFiles = 0;
    const int64_t sectors = Compose(s, o.compose, o.importSession, o.allowEmpty, &newFiles);
    if (sectors < 0) return kExitFailed;
    // A session without one new file spends a write-once disc on nothing.
    if (newFiles == 0 && o.compose.boot.empty() && !o.allowEmptyCompilation) {
        Error(
            "nothing to burn: the paths given hold no files%s; --allow-empty-compilation "
            "burns a session without new files",
            o.importSession ? " (the imported session's files are on the disc already)" : "");
        return kExitFailed;
    }
    // A dry run sends the drive no setting.
    if (!o.dryRun) ApplyRecordOptions(s, o.record);
    if (o.dryRun) {
        const bool fits = PrintFit(s, sectors);
        s.Note("Dry run: nothing was written to %s.", s.DriveName().c_str());
        return fits || CheckDisc(s, sectors) ? kExitOk : kExitFailed;
    }
    if (!CheckDisc(s, sectors) || InterruptedBeforeStart()) return kExitFailed;

    s.Note("Burning %s (%lld sectors) onto %s (%s)%s.", Megabytes(sectors).c_str(),
           static_cast<long long>(sectors), s.DriveName().c_str(), MediaName(e.GetMediaType()),
           o.record.testWrite ? " as a test write: nothing is recorded" : "");
    Completion c;
    if (!SetUpDisplay::Run(s, [&] { return e.BurnToDisc(OnComplete, &c); }))
        return StoppedInSetUp(s) ? kExitFailed : s.Fail("starting the burn");
    return FinishRecording(s, c, Job::Burn, sectors, "burn", s.DriveName());
}

int Size(const GlobalOptions& g, const ComposeOptions& o) {
    Session s(g);
    if (!s.Scan()) return kExitFailed;
    CBurnEngine& e = s.engine();
    const int64_t sectors = Compose(s, o, false);
    if (sectors < 0) return kExitFailed;
    // The disc it would go onto: the drive of --drive, else the first, if any.
    if (g.drive.empty() && e.GetDriveCount() == 0) {
        PrintImageSize(sectors);
        std::printf("disc:           no drive\n");
        return kExitOk;
    }
    if (!s.SelectDrive()) return kExitFailed;
    if (PrintFit(s, sectors)) return kExitOk;
    CheckDisc(s, sectors);
    return kExitFailed;
}

int WriteImage(const GlobalOptions& g, const std::string& out, const ComposeOptions& o,
               const CheckOptions& check) {
    Session s(g);
    if (!s.Scan()) return kExitFailed;
    // An image written over one of its own inputs, or into a folder it is made
    // from, would read itself while it is being rewritten.
    std::vector<std::string> inputs = o.paths;
    if (!o.boot.empty()) inputs.push_back(o.boot);
    std::string source;
    if (LiesWithin(out, inputs, &source)) {
        Error("the image %s would be %s %s, which goes into it; write it elsewhere", out.c_str(),
              source == out ? "the same file as" : "inside", source.c_str());
        return kExitFailed;
    }
    CatchInterrupts();
    CBurnEngine& e = s.engine();
    const int64_t sectors = Compose(s, o, false);
    if (sectors < 0 || InterruptedBeforeStart()) return kExitFailed;

    ImageOutput output(out);
    if (!output.Prepare()) return kExitFailed;
    ApplyCheckOptions(s, check);
    s.Note("Writing %s (%lld sectors) to %s.", Megabytes(sectors).c_str(),
           static_cast<long long>(sectors), out.c_str());
    Completion c;
    if (!e.WriteImageFile(output.path().c_str(), OnComplete, &c)) return s.Fail("creating " + out);
    int status = FinishRecording(s, c, Job::ImageFile, sectors, "writing " + out, out);
    if (status == kExitOk && !output.Commit()) status = kExitFailed;
    if (status != kExitOk && output.Discard())
        s.Note("Removed the incomplete image%s.",
               output.existed() ? ("; " + out + " is as it was").c_str() : "");
    return status;
}

int BurnImage(const GlobalOptions& g, const std::string& image, const RecordOptions& r,
              const CheckOptions& check, int64_t bufferBytes) {
    struct stat st {};
    if (stat(image.c_str(), &st) != 0) {
        Error("%s: no such file", image.c_str());
        return kExitFailed;
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        Error("%s: %s", image.c_str(), S_ISREG(st.st_mode) ? "the file is empty" : "not a file");
        return kExitFailed;
    }
    const int64_t fileSectors = (st.st_size + kSectorSize - 1) / kSectorSize;
    WholeImage whole;
    whole.name = image;
    whole.blocks = fileSectors;
    whole.start = [&image](CBurnEngine& e, Completion& c) {
        return e.BurnImageFile(image.c_str(), OnComplete, &c);
    };
    Session s(g);
    if (st.st_size % kSectorSize != 0)
        whole.notes.push_back(image + " is not a whole number of 2048-byte sectors.");
    return BurnWholeImage(s, r, check, bufferBytes, whole);
}

int BurnWholeImage(Session& s, const RecordOptions& r, const CheckOptions& check,
                   int64_t bufferBytes, const WholeImage& image) {
    // The engine burns a whole image in chunks of 32 sectors, the last one
    // padded with zeros: that is the count the disc gets.
    const int64_t sectors = RoundToChunk(static_cast<uint32_t>(image.blocks));
    if (!s.SelectDrive() || !CheckDriveWrites(s) || !s.SelectReadyDrive()) return kExitFailed;
    CBurnEngine& e = s.engine();
    if (!CheckWritable(s) || !CheckRequest(s, r, false)) return kExitFailed;
    CatchInterrupts();
    ApplyRecordOptions(s, r);
    ApplyCheckOptions(s, check);
    if (bufferBytes > 0) e.SetBufferSize(static_cast<int>(bufferBytes));
    if (!CheckDisc(s, sectors) || InterruptedBeforeStart()) return kExitFailed;
    for (const std::string& note : image.notes) s.Note("%s", note.c_str());
    if (sectors != image.blocks)
        s.Note("Its %lld sectors are padded with zeros to %lld (whole 64 KiB chunks).",
               static_cast<long long>(image.blocks), static_cast<long long>(sectors));

    s.Note("Burning %s (%s, %lld sectors) onto %s (%s)%s.", image.name.c_str(),
           Megabytes(sectors).c_str(), static_cast<long long>(sectors), s.DriveName().c_str(),
           MediaName(e.GetMediaType()), r.testWrite ? " as a test write: nothing is recorded" : "");
    Completion c;
    if (!SetUpDisplay::Run(s, [&] { return image.start(e, c); }))
        return StoppedInSetUp(s) ? kExitFailed : s.Fail("starting to burn " + image.name);
    return FinishRecording(s, c, Job::Burn, sectors, "burn", s.DriveName(),
                           !image.callerTellsDiscState);
}

int Erase(const GlobalOptions& g, bool full) {
    Session s(g);
    if (!s.SelectDrive() || !CheckDriveWrites(s) || !s.SelectReadyDrive()) return kExitFailed;
    CBurnEngine& e = s.engine();
    if (e.GetMediaType() == kMediaNone && DriveAtWork(s, "nothing was erased")) return kExitFailed;
    if (!e.IsDiscRewritable()) {
        Error(
            "the disc in %s (%s) is not rewritable; CD-RW, DVD-RW, DVD+RW (also double-layer), "
            "DVD-RAM and BD-RE discs can be erased",
            s.DriveName().c_str(), MediaName(e.GetMediaType()));
        return kExitFailed;
    }
    CatchInterrupts();
    s.Note("%s erasing the %s in %s.", full ? "Fully" : "Quickly", MediaName(e.GetMediaType()),
           s.DriveName().c_str());
    Completion c;
    if (!e.EraseDisc(full ? 0 : 1, OnComplete, &c)) return s.Fail("starting the erase");
    if (!WaitForCompletion(s, c, Job::Erase, 0)) {
        s.Fail("erase");
        // An erase that stopped half-way has taken part of the disc with it (an
        // interrupted one said so already).
        if (!Interrupted())
            std::fprintf(stderr, "  the disc in %s may be left partly erased (erase it again)\n",
                         s.DriveName().c_str());
        return kExitFailed;
    }
    s.Note("Done: the disc in %s is erased.", s.DriveName().c_str());
    return kExitOk;
}

int Tray(const GlobalOptions& g, TrayCommand command) {
    if (command == TrayCommand::Lock) {
        // Nothing is sent: the lock would not outlive this program.
        Error(
            "on Linux the kernel unlocks the tray when the last program closes the drive, so "
            "a lock would end with this command; lock --hold keeps the tray locked until "
            "Ctrl-C");
        return kExitFailed;
    }
    Session s(g);
    if (!s.SelectDrive()) return kExitFailed;
    s.ClearErrorCodes();
    CBurnEngine& e = s.engine();
    switch (command) {
        case TrayCommand::Load:
            if (!e.LoadTray()) return s.Fail("loading " + s.DriveName());
            // As the window does: the free blocks of what is now in the drive.
            std::printf("%d free blocks on disc.\n", e.GetFreeBlocks());
            return kExitOk;
        case TrayCommand::Eject:
            if (!e.EjectTray()) return s.Fail("ejecting " + s.DriveName());
            return kExitOk;
        case TrayCommand::Lock:
            return kExitFailed;
        case TrayCommand::HoldLock: {
            CatchInterrupts();
            // Held open exclusively while the lock lasts: the kernel unlocks a
            // Linux drive when its last handle closes, and another program's
            // eject is refused as "in use" instead of taking the tray away.
            if (!e.HoldDrive(1)) return s.Fail("holding " + s.DriveName());
            struct Letting {
                CBurnEngine& e;
                ~Letting() { e.HoldDrive(0); }
            } letting{e};
            if (!e.LockTray()) return s.Fail("locking " + s.DriveName());
            std::fprintf(stderr, "The tray of %s is locked; Ctrl-C unlocks it.\n",
                         s.DriveName().c_str());
            while (!Interrupted()) usleep(100 * 1000);
            if (!e.UnlockTray()) return s.Fail("unlocking " + s.DriveName());
            s.Note("The tray of %s is unlocked.", s.DriveName().c_str());
            return kExitOk;
        }
        case TrayCommand::Unlock:
            if (!e.UnlockTray()) return s.Fail("unlocking " + s.DriveName());
            return kExitOk;
    }
    return kExitFailed;
}

}  // namespace kvcli
