// What the fuzz targets share: a file of their own below $TMPDIR that each run
// writes its input into, removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kvfuzz {

// Makes the file (named after `prefix`) once; aborts when it cannot.
inline const std::string& ScratchFile(const char* prefix) {
    static const std::string path = [prefix] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            std::fprintf(stderr, "%s: cannot make a temporary file\n", prefix);
            std::abort();
        }
        close(fd);
        return pattern;
    }();
    static const bool removed = std::atexit([] { unlink(path.c_str()); }) == 0;
    (void)removed;
    return path;
}

// Puts the input into the file; aborts when it cannot.
inline void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

}  // namespace kvfuzz
