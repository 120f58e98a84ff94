// Folder scan: AddFolder (recursive) over a generated tree of 50,000 files in
// 3,000 folders, page cache warm.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"

namespace {

constexpr int kFolders = 3000;
constexpr int kFiles = 50000;

// Builds the tree once per process: 100 top folders with 29 subfolders each
// (3,000 folders), files spread over all of them, names of mixed length.
// Removes the generated tree when the process ends.
struct TreeRemover {
    std::string path;
    ~TreeRemover() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::string& Tree() {
    static TreeRemover tree{[] {
        char tmpl[] = "/tmp/korvath-bench-scan-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        std::vector<std::string> folders;
        for (int top = 0; top < 100; ++top) {
            std::string t = dir + "/folder " + std::to_string(top);
            std::filesystem::create_directories(t);
            folders.push_back(t);
            for (int sub = 0; sub < 29; ++sub) {
                std::string s = t + "/sub" + std::to_string(sub);
                std::filesystem::create_directories(s);
                folders.push_back(s);
            }
        }
        for (int i = 0; i < kFiles; ++i) {
            std::string name = folders[i % kFolders] + "/document_" + std::to_string(i) +
                               (i % 3 ? ".txt" : " with a longer name.data");
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                if (write(fd, name.data(), i % 7) < 0) abort();
                close(fd);
            }
        }
        return dir;
    }()};
    return tree.path;
}

void BM_AddFolderRecursive(benchmark::State& state) {
    const std::string& tree = Tree();
    ImageContext* ctx = CreateImageContext();
    for (auto _ : state) {
        ResetCompilation(ctx);
        DirNode* d = AddFolder(ctx, "\\", tree.c_str(), "*.*", 1, 0);
        if (!d || GetFileCount(ctx) != kFiles + kFolders) state.SkipWithError("scan incomplete");
    }
    state.counters["files"] = GetFileCount(ctx);
    DestroyImageContext(ctx);
}
BENCHMARK(BM_AddFolderRecursive)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
