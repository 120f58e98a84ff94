// The user-space copy limit: every file of a folder tree read and appended to one
// output file through a 64 KiB buffer, as any writer that streams the data
// through its own memory must do (cat copies inside the kernel instead).
//
//   copy_loop FOLDER OUTPUT
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FOLDER OUTPUT\n", argv[0]);
        return 2;
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1]))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 1;
    std::vector<char> buf(65536);
    for (const std::string& f : files) {
        int in = open(f.c_str(), O_RDONLY);
        if (in < 0) continue;
        ssize_t n;
        while ((n = read(in, buf.data(), buf.size())) > 0)
            if (write(out, buf.data(), static_cast<size_t>(n)) != n) return 1;
        close(in);
    }
    return close(out) == 0 ? 0 : 1;
}
