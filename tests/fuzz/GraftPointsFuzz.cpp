// libFuzzer target: graft points (DISC_PATH=SOURCE) and --exclude globs, through
// the command line's own composition (Compose: the split of the argument, the
// folders made for DISC_PATH, the walk of the source with its excludes, the
// layout of the image).
//
// The input's first line is the argument: taken as it is when the first byte is
// odd (a relative source without "..": "fixture" or "x=fixture/sub"), else as
// DISC_PATH in front of "=fixture". Every further line is an exclude glob. The
// fixture is a small folder of files and sub-folders made once per process;
// nothing is written to a disc or an image. A composition may refuse (a DISC_PATH
// with "." or "..", a name the disc cannot hold) but must never take more entries
// than the fixture has, besides the folders of DISC_PATH.
//
// Inputs are read before the harness starts: give their paths absolute, as it
// works in a folder of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Cli.h"
#include "Compose.h"
#include "Session.h"

namespace {

// Files and folders of the fixture (the engine counts both), the fixture's own
// folder included (added when the argument names the folder around it).
constexpr int kFixtureEntries = 10;
std::string g_dir;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "GraftPointsFuzz: %s\n", what);
    std::abort();
}

void Write(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fputs(text, f) < 0 || std::fclose(f) != 0) Fail("cannot make the fixture");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvath-graft-XXXXXX";
    if (!mkdtemp(pattern.data())) Fail("cannot make a temporary folder");
    g_dir = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    // No drives: the engine's scan finds nothing and needs nothing.
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const std::string sub = g_dir + "/" + var;
        mkdir(sub.c_str(), 0700);
        setenv(var, sub.c_str(), 1);
    }
    setenv("KORVATH_VRECORDERS", "none;linux-devices off", 1);
    // The folder the harness works in holds the fixture alone.
    const std::string work = g_dir + "/work", f = work + "/fixture";
    for (const std::string& d : {work, f, f + "/sub", f + "/sub/deeper", f + "/x=y"})
        if (mkdir(d.c_str(), 0755) != 0) Fail("cannot make the fixture");
    Write(f + "/a.txt", "a");
    Write(f + "/.hidden", "h");
    Write(f + "/sub/b.bin", "bb");
    Write(f + "/sub/deeper/c", "ccc");
    Write(f + "/x=y/d;1", "d");
    Write(f + "/sub/Name With Blanks and a long tail beyond sixty-four characters of Joliet.txt",
          "e");
    if (chdir(work.c_str()) != 0) Fail("cannot enter the temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (input.find('\0') != std::string::npos) return 0;  // no argument holds one
    kvcli::ComposeOptions o;
    size_t start = 0, eol = input.find('\n');
    const std::string first = input.substr(0, eol);
    const bool raw = size && (data[0] & 1);
    // A raw argument stays below the harness's folder: "/" would add the machine.
    if (raw && (first.empty() || first[0] == '/' || first.find("=/") != std::string::npos ||
                first.find("..") != std::string::npos))
        return 0;
    o.paths.push_back(raw ? first : first + "=fixture");
    while (eol != std::string::npos) {
        start = eol + 1;
        eol = input.find('\n', start);
        o.excludes.push_back(input.substr(start, eol == std::string::npos ? eol : eol - start));
    }
    kvcli::GlobalOptions g;
    g.quiet = true;
    kvcli::Session s(g);
    // The folders a DISC_PATH makes come on top of the fixture's entries.
    int folders = 0;
    for (size_t i = 0; i < first.size(); ++i)
        folders += first[i] != '/' && (i == 0 || first[i - 1] == '/');
    if (kvcli::Compose(s, o, false, true) >= 0 &&
        s.engine().GetFileCount() > kFixtureEntries + folders)
        Fail("more entries than the fixture holds");
    return 0;
}
