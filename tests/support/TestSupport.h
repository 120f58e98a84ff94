// Helpers shared by the tests: temporary folders, environment guards, files of
// given content and size, and running a program to read its output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + rel
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
    // Creates a file (and its folders) with the content given.
    std::string Write(const std::string& rel, const std::string& content) const;
    // Creates a file of `size` bytes: a repeatable pattern, or a hole when sparse.
    std::string WriteSized(const std::string& rel, uint64_t size, bool sparse = false) const;
    std::string MakeDir(const std::string& rel) const;

private:
    std::string path_;
};

// Sets (or with null unsets) an environment variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value);
    ~EnvGuard();

private:
    std::string name_;
    bool had_;
    std::string old_;
};

// Points every XDG folder at subfolders of a temporary folder, so that a test
// never touches the user's real configuration, data or state.
class IsolatedHome {
public:
    IsolatedHome();
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    EnvGuard home_, config_, data_, state_;
};

// The byte pattern WriteSized writes at `offset`.
uint8_t PatternByte(uint64_t offset);

std::string ReadFile(const std::string& path);

struct RunResult {
    int status = -1;  // exit status, or -1 when the program could not run / was killed
    std::string out;  // standard output and standard error together
};
// Runs argv[0] with the arguments given (no shell) and collects its output.
RunResult Run(const std::vector<std::string>& argv);

// A program started as Run starts it, for a test that watches its output while
// it runs: standard output and standard error on the one pipe `out`, standard
// input on /dev/null. pid is -1 when it could not be started.
struct Child {
    int pid = -1;
    int out = -1;  // the reading end; the caller closes it
};
Child Spawn(const std::vector<std::string>& argv);
// Waits for the child to end: its exit status, or -1 when it was killed.
int WaitFor(int pid);

// A first session made by another program: an image of `folder` written by one
// of the Debian image writers. "genisoimage" takes `options` as they are (with
// none: ISO 9660 level 1 names only); "xorriso" writes in its native mode (Rock
// Ridge, no Joliet) and takes `options` as commands before the image is made.
RunResult WriteWithImageWriter(const std::string& writer, const std::vector<std::string>& options,
                               const std::string& folder, const std::string& image);

// Extracts an image's files as xorriso shows them into `outdir` (made writable
// afterwards): by their Rock Ridge names, or (rockRidge false) by the ISO 9660
// names without version and trailing dot; `sector` picks a later session.
RunResult ExtractWithXorriso(const std::string& image, const std::string& outdir, bool rockRidge,
                             uint32_t sector = 0);

// The folder of the built programs and shared libraries.
std::string BinDir();
// The source tree (for scripts the tests run).
std::string SourceDir();

}  // namespace kvtest
