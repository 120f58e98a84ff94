#include "Progress.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

namespace kvcli {

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_interrupts = 0;
// Woken by the completion call and by the signal handler: the waiting loop
// sleeps on it until one of them or its next redraw comes.
int g_wake = -1;

void Wake() {
    if (g_wake < 0) return;
    const uint64_t one = 1;
    const int saved = errno;
    // Fails only when the counter is full, and then a wake is pending anyway.
    [[maybe_unused]] const ssize_t n = write(g_wake, &one, sizeof one);
    errno = saved;
}

void OnSignal(int) {
    g_interrupts = g_interrupts + 1;
    Wake();
}

// Created once, before a signal handler or a completion call can use it.
void OpenWake() {
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_wake = fd;
}

// Sleeps until a wake or the timeout (ms; -1: none), then takes the wakes.
void Sleep(int timeoutMs) {
    if (g_wake < 0) {
        // No eventfd: look again after a short while.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 0 ? 100 : timeoutMs));
        return;
    }
    pollfd p{g_wake, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) > 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(g_wake, &count, sizeof count);
    }
}

// A terminal's line is redrawn this often; while an abort is being handed to
// the recording the loop also looks this often.
constexpr int kRedrawMs = 100;
constexpr double kSpeedWindowSeconds = 4.0;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

int Percent(int64_t part, int64_t whole) {
    if (whole <= 0) return 0;
    if (part >= whole) return 100;
    return static_cast<int>(part * 100 / whole);
}

// What one look at the engine's getters shows.
struct Sample {
    double t;         // seconds since the start
    int64_t written;  // sectors
};

// The long drive operation of a phase, as the progress line names it.
const char* PhaseName(int phase, Job job, bool closeDisc) {
    switch (phase) {
        case kPhaseFormatting:
            return "formatting the disc";
        case kPhaseClosing:
            return job == Job::ImageFile ? "finishing the image"
                   : closeDisc           ? "closing the disc"
                                         : "closing the session";
        case kPhaseBlanking:
        case kPhaseOverwriting:
            return "erasing";
        case kPhaseVerifying:
            return job == Job::ImageFile ? "verifying: reading the image back"
                                         : "verifying: reading the disc back";
        default:
            return nullptr;
    }
}

bool g_lateInterrupt = false;

// The progress display of one job.
class Meter {
public:
    // setUp: only the drive's long operations are shown (a start call runs).
    Meter(Session& s, Job job, int64_t total, bool setUp = false)
        : s_(s),
          job_(job),
          total_(total),
          setUp_(setUp),
          terminal_(isatty(STDERR_FILENO) == 1),
          show_(!s.options().quiet),
          start_(Clock::now()),
          nextPlain_(s.options().interval) {}

    void Update(bool done) {
        if (!show_) return;
        const double t = Seconds(start_, Clock::now());
        // A format, the closing or a blank: the drive works on its own and
        // tells at most a percentage.
        const OperationProgress op = s_.engine().GetOperationProgress();
        const bool phaseBegins = op.phase != phase_ && op.phase != kPhaseNone;
        if (op.phase != phase_) {
            phase_ = op.phase;
            phaseStart_ = t;
        }
        if (setUp_) {
            if (phase_ == kPhaseNone) return;
            DrawLine(PhaseLine(op, t), false, t, phaseBegins);
            return;
        }
        // DVD writes are whole chunks: the last one may run past the image.
        Sample now{
            t, job_ == Job::Erase ? 0 : std::min<int64_t>(s_.engine().GetSectorsWritten(), total_)};
        // Once aborted, the engine's count soon claims the whole image: the
        // count read before the abort stays.
        if (stopped_ && !samples_.empty()) now.written = samples_.back().written;
        samples_.push_back(now);
        while (samples_.size() > 2 && now.t - samples_.front().t > kSpeedWindowSeconds)
            samples_.pop_front();
        const bool phaseLine = !done && phase_ != kPhaseNone;
        DrawLine(phaseLine ? PhaseLine(op, t) : Line(now, done), done, t, phaseBegins);
    }

    // Milliseconds until the next line is due (-1: none is).
    int NextDrawMs() const {
        if (!show_) return -1;
        if (terminal_) return kRedrawMs;
        const double left = nextPlain_ - Seconds(start_, Clock::now());
        return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
    }

    void Stop() { stopped_ = true; }

    // Ends a redrawn line before another message is printed.
    void Break() {
        if (drawn_) std::fputc('\n', stderr);
        drawn_ = false;
    }

private:
    // Redraws the line on a terminal; elsewhere prints it once an interval has
    // passed, and when a phase begins.
    void DrawLine(const std::string& line, bool done, double t, bool phaseBegins) {
        if (terminal_) {
            std::fprintf(stderr, "\r%s\033[K", line.c_str());
            if (done) std::fputc('\n', stderr);
        } else if (done || t >= nextPlain_ || phaseBegins) {
            std::fprintf(stderr, "%s\n", line.c_str());
            nextPlain_ = t + s_.options().interval;
        }
        std::fflush(stderr);
        drawn_ = !done && terminal_;
    }

    // "closing the session  0:12  45%": the phase, how long it has run (an
    // erase: how long the erase has run) and the drive's percentage, or on a
    // terminal a turning bar while the drive tells none.
    std::string PhaseLine(const OperationProgress& op, double t) {
        std::string line = PhaseName(op.phase, job_, s_.engine().GetCloseDisc() != 0);
        line += "  " + Duration(job_ == Job::Erase ? t : t - phaseStart_);
        char buf[32];
        if (op.percent >= 0) {
            std::snprintf(buf, sizeof buf, "  %3d%%", op.percent);
            line += buf;
        } else if (terminal_) {
            line += "  ";
            line += "|/-\\"[spin_++ % 4];
        }
        if (op.phase == kPhaseOverwriting) line += "  writing zeros";
        return line;
    }

    std::string Line(const Sample& now, bool done) {
        char buf[256];
        if (job_ == Job::Erase) {
            std::snprintf(buf, sizeof buf, "erasing  %s", Duration(now.t).c_str());
            return buf;
        }
        CBurnEngine& e = s_.engine();
        const char* verb = job_ == Job::Burn        ? "burning"
                           : job_ == Job::ReadImage ? "reading"
                                                    : "writing";
        std::string line;
        std::snprintf(buf, sizeof buf, "%s  %s / %s  %3d%%", verb, Megabytes(now.written).c_str(),
                      Megabytes(total_).c_str(), Percent(now.written, total_));
        line = buf;

        const Sample& first = samples_.front();
        const double dt = now.t - first.t;
        // The speed of the last few seconds while it runs, the average at the end.
        const double speed = !done && dt > 0.2
                                 ? (now.written - first.written) * double(kSectorSize) / dt
                             : now.t > 0 ? now.written * double(kSectorSize) / now.t
                                         : 0;
        std::snprintf(buf, sizeof buf, "  %5.1f MB/s", speed / 1e6);
        line += buf;
        if (!done) {
            if (stopped_) {
                line += "  stopping";
            } else if (now.written >= total_ && job_ == Job::Burn) {
                line += "  closing";
            } else if (speed > 0) {
                const double left = (total_ - now.written) * double(kSectorSize) / speed;
                line += "  " + Duration(left) + " left";
            } else {
                line += "  --:-- left";
            }
        } else {
            line += "  " + Duration(now.t) + " in all";
        }
        if (job_ == Job::ReadImage) return line;  // read straight into the file
        std::snprintf(buf, sizeof buf, "  buffer %3d%%",
                      Percent(e.GetBufferFill(), e.GetBufferSize()));
        line += buf;
        if (job_ == Job::Burn) {
            const int size = e.GetDriveBufferSize();
            if (size > 0) {
                std::snprintf(buf, sizeof buf, "  drive %3d%%",
                              Percent(e.GetDriveBufferUsed(), size));
                line += buf;
            } else {
                line += "  drive   --";
            }
        }
        return line;
    }

    Session& s_;
    Job job_;
    int64_t total_;
    bool setUp_;
    int phase_ = kPhaseNone;
    double phaseStart_ = 0;
    unsigned spin_ = 0;
    bool terminal_;
    bool show_;
    bool drawn_ = false;
    bool stopped_ = false;
    Clock::time_point start_;
    double nextPlain_;  // a job shorter than one interval prints only its last line
    std::deque<Sample> samples_;
};

}  // namespace

Completion::Completion() {
    OpenWake();
}

void OnComplete(int status, void* user) {
    auto* c = static_cast<Completion*>(user);
    c->status = status;
    c->done = true;
    Wake();
}

void CatchInterrupts() {
    OpenWake();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() {
    return g_interrupts != 0;
}

bool InterruptedBeforeStart() {
    if (!Interrupted()) return false;
    Error("interrupted; nothing was written");
    return true;
}

// What a second Ctrl-C does to a burn, said with the first.
constexpr const char* kSecondInterrupt =
    "Ctrl-C again leaves the session open: the program stops waiting and sends no more "
    "closing commands; most readers show no files of a session that is not closed, and the "
    "next burn onto this disc closes it.";

bool WaitForCompletion(Session& s, Completion& c, Job job, int64_t totalSectors) {
    Meter meter(s, job, totalSectors);
    int handled = 0;
    bool leftOpen = false;
    while (!c.done) {
        const int interrupts = g_interrupts;
        if (interrupts > handled) {
            meter.Break();
            if (handled > 0 && job == Job::Burn && !leftOpen) {
                // The second: the closing stops where it is.
                leftOpen = true;
                meter.Stop();
                s.Note(
                    "Interrupted again: leaving the session open; the drive gets no more "
                    "closing commands.");
                s.engine().StopClosing();
            } else if (handled == 0 && job != Job::Erase &&
                       s.engine().GetOperationProgress().phase == kPhaseVerifying) {
                // Everything is written and closed: only the read-back stops.
                s.Note("Interrupted: stopping the verify; what was written stays, unverified.");
                s.engine().Abort();
            } else if (handled == 0 && job != Job::Erase &&
                       s.engine().GetEngineState() == kStateFinished) {
                // Every sector is written: stopping now could only leave the
                // closing undone.
                g_lateInterrupt = true;
                if (job == Job::ImageFile)
                    s.Note("Interrupted after the last sector was written: finishing the image.");
                else
                    s.Note(
                        "Interrupted after the last sector was written: the drive is closing "
                        "the session; waiting for it. %s",
                        kSecondInterrupt);
            } else if (job == Job::Erase && handled == 0) {
                s.Note(
                    "Interrupted: stopping the erase; the disc may be left partly erased (erase "
                    "it again).");
                s.engine().Abort();
            } else if (handled == 0) {
                meter.Stop();
                // The engine's closing after a stop keeps to a minute of
                // waiting on a drive that stays busy.
                if (job == Job::Burn)
                    s.Note(
                        "Interrupted: stopping; the drive closes what was written (the program "
                        "waits for it a minute at most). %s",
                        kSecondInterrupt);
                else if (job == Job::ReadImage)
                    s.Note("Interrupted: stopping the read.");
                else
                    s.Note("Interrupted: stopping.");
            } else if (interrupts < 3 && !leftOpen) {
                s.Note(
                    "Still waiting for the closing steps; press Ctrl-C once more to quit "
                    "at once (the disc may be left unreadable).");
            } else {
                Error("quit before the recording ended");
                _exit(kExitFailed);
            }
            handled = interrupts;
        }
        // Abort again while the recording has not taken it yet: a writer that
        // was just starting resets the state it sets.
        if (handled > 0 && !g_lateInterrupt && !leftOpen && job != Job::Erase &&
            s.engine().GetEngineState() != kStateAborted)
            s.engine().Abort();
        meter.Update(false);
        int timeout = meter.NextDrawMs();
        if (handled > 0 && (timeout < 0 || timeout > kRedrawMs)) timeout = kRedrawMs;
        Sleep(timeout);
    }
    meter.Update(true);
    // The engine ended the job in full before the stop reached it (a short
    // recording whose sectors were all queued, an erase): the disc or the
    // image is complete, and calling it a failure would be untrue.
    if (c.status == 0 && Interrupted() && !(g_lateInterrupt && !leftOpen)) {
        g_lateInterrupt = true;
        leftOpen = false;
        s.Note("Interrupted too late to stop: it had already ended in full.");
    }
    return c.status != 1 && (!Interrupted() || (g_lateInterrupt && !leftOpen));
}

bool InterruptedAfterLastSector() {
    return g_lateInterrupt;
}

std::string DiscStateAfter(Session& s, bool ok) {
    CBurnEngine& e = s.engine();
    if (e.GetTestWrite()) return {};
    const std::string where = s.DriveName();
    switch (e.GetOperationProgress().closing) {
        case kClosingComplete:
            if (!ok && !g_lateInterrupt) return {};
            return "The session on " + where + " is complete and closed" +
                   (ok ? "; the disc is good." : ".");
        case kClosingPartial:
            if (e.GetSectorsWritten() == 0)
                // The first write failed: the disc counts a session that
                // holds nothing, which a new session may hide.
                return "The session on " + where +
                       " was closed with what was written before the stop, which is nothing: "
                       "readers find no files in it, and burn --new-session writes the next "
                       "session without hiding any.";
            return "The session on " + where +
                   " was closed with what was written before the stop: files that reached the "
                   "disc in full read back, the others do not.";
        case kClosingLeftOpen:
            return "The new session on " + where +
                   " was left open: readers still find the files of the session before it; the "
                   "next burn closes it.";
        case kClosingStopped:
            return "The closing on " + where +
                   " was stopped: the session is left as the drive had it, open unless the "
                   "drive was already closing it; most readers show no files of an open "
                   "session, and the next burn onto this disc closes it.";
        case kClosingUnfinished:
            return "The closing on " + where +
                   " did not end: the drive did not close the session, which may be left open; "
                   "most readers show no files of an open session, and the next burn onto this "
                   "disc closes it.";
        case kClosingKeptEarlier:
            return "The start of the disc in " + where +
                   " still leads readers to the files recorded before; nothing of the new session "
                   "is shown.";
        default:
            return {};
    }
}

namespace {
// The set-up a Ctrl-C stopped, and what the drive was doing then.
bool g_setUpInterrupted = false;
int g_setUpPhase = kPhaseNone;
}  // namespace

SetUpDisplay::SetUpDisplay(Session& s) : s_(s) {
    g_setUpInterrupted = false;
    thread_ = std::thread([this] {
        Meter meter(s_, Job::Burn, 0, true);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            // A Ctrl-C stops the set-up too (a format, a drive that stays
            // busy), which would otherwise keep it until the recording starts.
            if (Interrupted() && !g_setUpInterrupted) {
                g_setUpInterrupted = true;
                g_setUpPhase = s_.engine().GetOperationProgress().phase;
                s_.engine().Abort();
            }
            meter.Update(false);
            wake_.wait_for(lock, std::chrono::milliseconds(kRedrawMs));
        }
        meter.Break();
    });
}

bool SetUpInterrupted(int* phase) {
    if (g_setUpInterrupted) *phase = g_setUpPhase;
    return g_setUpInterrupted;
}

SetUpDisplay::~SetUpDisplay() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

std::string Megabytes(int64_t sectors) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", sectors * double(kSectorSize) / 1e6);
    return buf;
}

std::string Duration(double seconds) {
    if (seconds < 0) seconds = 0;
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace kvcli
