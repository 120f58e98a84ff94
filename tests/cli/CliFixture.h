// The surroundings of one korvath-cli run in a test: isolated XDG folders, the
// virtual recorders given, the built program, and the readers' views of what it
// wrote. Shared by the command line's test files.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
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

}  // namespace kvtest
