// The surroundings of one korvath-cli run in a test: isolated XDG folders, the
// virtual recorders given, the built program, the readers' views of what it
// wrote, and a run watched (and interrupted) while it goes. Shared by the
// command line's test files.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace kvtest {

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One run's surroundings: isolated XDG folders and the recorders given.
class Cli : public ::testing::Test {
protected:
    void Recorders(const std::string& lines) {
        // The guard before restores what it found when it goes: first.
        recorders_.reset();
        recorders_ = std::make_unique<EnvGuard>("KORVATH_VRECORDERS",
                                                ("linux-devices off; none; " + lines).c_str());
    }
    static std::vector<std::string> Argv(std::vector<std::string> args) {
        args.insert(args.begin(), BinDir() + "/korvath-cli");
        return args;
    }
    static RunResult Korvath(const std::vector<std::string>& args) {
        return kvtest::Run(Argv(args));
    }
    // Backing file of a recorder's disc.
    std::string Backing(char letter) const {
        return home_.path() + "/data/korvath/" + char(std::tolower(letter)) + ".img";
    }
    // Standard output alone (standard error is dropped).
    static RunResult Stdout(const std::vector<std::string>& args) {
        std::vector<std::string> argv = Argv(args);
        argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null"});
        return kvtest::Run(argv);
    }
    // Each command line fails with status 1 and says why.
    struct Failure {
        std::vector<std::string> args;
        std::string message;
    };
    static void ExpectFailures(const std::vector<Failure>& cases) {
        for (const Failure& c : cases) {
            RunResult r = Korvath(c.args);
            EXPECT_EQ(r.status, 1) << c.message << "\n" << r.out;
            EXPECT_TRUE(Has(r.out, c.message)) << r.out;
        }
    }
    // Burns `file` as session 2 of the disc in `letter`, importing session 1 of
    // one file; returns the new session's first block ("" when that failed).
    std::string BurnImportingTheFirstSession(char letter, const std::string& file) {
        const std::string drive(1, letter);
        RunResult r = Korvath({"--drive", drive, "burn", "--import-session", file});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(Has(r.out, "Imported session 1: 1 files")) << r.out;
        std::smatch m;
        const std::string show = Korvath({"--drive", drive, "vdisc", "show"}).out;
        if (!std::regex_search(show, m, std::regex("session 2  start ([0-9]+)"))) return {};
        return m[1].str();
    }
    // isoinfo's listing of the session that starts at `lba` of a disc or image.
    static std::string Files(const std::string& image, int lba = 0, bool joliet = true) {
        std::vector<std::string> args{"isoinfo", "-f", "-i", image};
        if (joliet) args.push_back("-J");
        if (lba) args.insert(args.end(), {"-T", std::to_string(lba)});
        return kvtest::Run(args).out;
    }

    IsolatedHome home_;
    // The tests compare recorded times with the files' own: a reproducible
    // build around them (dpkg-buildpackage sets SOURCE_DATE_EPOCH) must not
    // clamp them. A test of reproducible images sets it itself.
    EnvGuard noSourceDateEpoch_{"SOURCE_DATE_EPOCH", nullptr};
    TempDir src_;
    std::unique_ptr<EnvGuard> recorders_;
};

// A program running in the background, its output read as it comes.
class Background {
public:
    // Starts argv and reads until the output matches `ready` (or the program
    // ends, or two minutes pass).
    Background(const std::vector<std::string>& argv, const std::regex& ready)
        : child_(Spawn(argv)) {
        if (child_.pid < 0) return;
        ready_ = ReadUntil([&] { return std::regex_search(out, ready); });
    }
    ~Background() {
        if (child_.pid >= 0) Finish(SIGKILL);
    }
    bool ready() const { return ready_; }
    // Sends the signal and reads until the output matches `told`; false when
    // it did not within two minutes.
    bool Signal(int signal, const std::regex& told) {
        if (child_.pid < 0) return false;
        kill(child_.pid, signal);
        return ReadUntil([&] { return std::regex_search(out, told); }) &&
               std::regex_search(out, told);
    }
    // Sends the signal (0: none), reads the rest, and returns the exit status
    // (-1 when it did not exit by itself within two minutes).
    int Finish(int signal) {
        if (child_.pid < 0) return -1;
        if (signal) kill(child_.pid, signal);
        const bool ended = ReadUntil([] { return false; });
        if (!ended) kill(child_.pid, SIGKILL);
        close(child_.out);
        const int status = WaitFor(child_.pid);
        child_.pid = -1;
        return ended ? status : -1;
    }
    std::string out;

private:
    // Reads until done() or the end of the output; false after two minutes.
    template <class Done>
    bool ReadUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        char buf[4096];
        while (!done()) {
            pollfd p{child_.out, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                const ssize_t n = read(child_.out, buf, sizeof buf);
                if (n <= 0) return true;
                out.append(buf, static_cast<size_t>(n));
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
        }
        return true;
    }
    Child child_;
    bool ready_ = false;
};

// Runs the program and presses Ctrl-C once its progress shows `verb` under way.
struct Interrupted {
    bool sent = false;
    int status = -1;  // exit status; -1 when it did not exit by itself
    std::string out;
};
inline Interrupted InterruptMidway(const std::vector<std::string>& argv, const std::string& verb,
                                   int signal = SIGINT) {
    Background b(argv, std::regex(verb + "  [1-9][0-9.]* MB / [0-9.]+ MB +[1-8]?[0-9]%"));
    Interrupted r;
    r.sent = b.ready();
    r.status = b.Finish(r.sent ? signal : 0);
    r.out = b.out;
    return r;
}

}  // namespace kvtest
