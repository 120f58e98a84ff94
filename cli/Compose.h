// Building the engine's compilation from the command line's paths and options.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Session.h"

namespace kvcli {

// Runs f with its standard output sent to standard error (show) or to
// /dev/null: standard output carries only what a command was asked for.
template <class F>
int WithStdoutAside(bool show, F f) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int aside = show ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY);
    if (saved < 0 || aside < 0) {
        if (saved >= 0) close(saved);
        if (aside >= 0) close(aside);
        return f();
    }
    dup2(aside, STDOUT_FILENO);
    close(aside);
    const int result = f();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return result;
}

// Empties the compilation, imports the disc's last session when asked, sets the
// options, adds every path under the root and lays the image out. Returns the
// image size in sectors, or -1 after printing why it could not be built.
// With importSession, a disc without a file system to import stops it unless
// allowEmpty. *newFiles, when given, is the number of files the paths gave
// (the imported session's not counted).
int64_t Compose(Session& s, const ComposeOptions& o, bool importSession, bool allowEmpty = false,
                int* newFiles = nullptr);

// True when `path` is one of `sources` or lies inside one of them (after
// resolving links); *source is then that one.
bool LiesWithin(const std::string& path, const std::vector<std::string>& sources,
                std::string* source);

}  // namespace kvcli
