// Laying out and building the leading structures of a large compilation: 200,000
// entries (180,000 files and 20,000 directories) added with AddFileEntry, so that
// no disk is touched. One iteration is what a recording does before the file data
// flows: PrepareImage, BuildSystemArea, and every sector of the UDF file
// structures generated chunk by chunk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"
#include "engine/image/Layout.h"
#include "engine/image/StreamParts.h"
#include "engine/image/SystemArea.h"
#include "engine/udf/Udf.h"
#include "platform/kernel/FileFind.h"
#include "platform/kernel/Text.h"

namespace {

constexpr int kTopDirs = 100;
constexpr int kSubDirsEach = 199;  // 100 + 100 * 199 = 20,000 directories
constexpr int kFilesPerDir = 9;    // 180,000 files
constexpr int kEntries = 200000;   // the files and every folder's entry in its parent

void NeverRead(FileNode*, uint64_t, void*, uint32_t*, void*) {}

kv::os::FindDataW Entry(const std::u16string& name, uint64_t size, uint32_t attributes) {
    kv::os::FindDataW r{};
    r.attributes = attributes;
    r.lastWriteTime = 132000000000000000ULL;
    r.sizeHigh = static_cast<uint32_t>(size >> 32);
    r.sizeLow = static_cast<uint32_t>(size);
    std::memcpy(r.name, name.data(), name.size() * 2);
    return r;
}

std::u16string Num(const char16_t* prefix, int n, const char16_t* suffix = u"") {
    return prefix + kv::os::Utf8ToWide(std::to_string(n)) + suffix;
}

void AddFiles(ImageContext* ctx, const std::u16string& path, int& counter) {
    for (int f = 0; f < kFilesPerDir; ++f, ++counter) {
        const uint64_t size = 1 + (static_cast<uint64_t>(counter) * 7919) % 300000;
        AddFileEntry(ctx, path.c_str(), Entry(Num(u"document_", f, u".txt"), size, 0), NeverRead,
                     nullptr);
    }
}

ImageContext* BuildCompilation() {
    ImageContext* ctx = CreateImageContext();
    SetVolumeLabel(ctx, "Benchmark");
    int counter = 0;
    for (int t = 0; t < kTopDirs; ++t) {
        const std::u16string top = Num(u"Folder number ", t);
        CreateFolder(ctx, u"\\", top.c_str());
        const std::u16string topPath = u"\\" + top;
        AddFiles(ctx, topPath, counter);
        for (int s = 0; s < kSubDirsEach; ++s) {
            const std::u16string sub = Num(u"Subfolder ", s);
            CreateFolder(ctx, topPath.c_str(), sub.c_str());
            AddFiles(ctx, topPath + u"\\" + sub, counter);
        }
    }
    return ctx;
}

// The compilation is built once and shared by every benchmark.
ImageContext* Shared() {
    static ImageContext* ctx = BuildCompilation();
    return ctx;
}

bool Complete(benchmark::State& state, ImageContext* ctx) {
    if (GetFileCount(ctx) == kEntries && GetFolderCount(ctx) == 20001) return true;
    state.SkipWithError("the compilation is not complete");
    return false;
}

void GenerateUdf(ImageContext* ctx, std::vector<uint8_t>& chunk) {
    for (uint32_t done = 0; done < ctx->udfStructureSectors; done += 32) {
        const uint32_t n = std::min<uint32_t>(32, ctx->udfStructureSectors - done);
        UdfGenerateSectors(ctx, chunk.data(), n);
        benchmark::DoNotOptimize(chunk.data());
    }
}

// The leading structures as the producer streams them: the part built in
// memory, then the directories made chunk by chunk.
bool StreamLeading(ImageContext* ctx, std::vector<uint8_t>& chunk) {
    if (!BuildSystemArea(ctx)) return false;
    std::unique_ptr<SectorSource> leading = LeadingStructureSectors(ctx);
    uint32_t error = 0;
    while (leading->Remaining() > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(
            chunk.size(), (leading->Remaining() + kSectorSize - 1) / kSectorSize * kSectorSize));
        if (!leading->ReadSectors(chunk.data(), n, &error)) return false;
        benchmark::DoNotOptimize(chunk.data());
    }
    return true;
}

// The whole of it: the figure the target is about.
void BM_LayoutAndLeadingStructures(benchmark::State& state) {
    ImageContext* ctx = Shared();
    if (!Complete(state, ctx)) return;
    std::vector<uint8_t> chunk(32 * kSectorSize);  // one chunk of the sector ring
    for (auto _ : state) {
        PrepareImage(ctx);
        if (!StreamLeading(ctx, chunk)) state.SkipWithError("the leading structures failed");
        GenerateUdf(ctx, chunk);
    }
    state.counters["imageSectors"] = ctx->imageSectors;
    state.counters["leadingSectors"] = LeadingSectors(ctx);
    state.counters["udfSectors"] = ctx->udfStructureSectors;
}
BENCHMARK(BM_LayoutAndLeadingStructures)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The parts, to see where the time goes.
void BM_PrepareImage(benchmark::State& state) {
    ImageContext* ctx = Shared();
    if (!Complete(state, ctx)) return;
    for (auto _ : state) benchmark::DoNotOptimize(PrepareImage(ctx));
}
BENCHMARK(BM_PrepareImage)->Unit(benchmark::kMillisecond);

void BM_BuildSystemArea(benchmark::State& state) {
    ImageContext* ctx = Shared();
    if (!Complete(state, ctx)) return;
    PrepareImage(ctx);
    std::vector<uint8_t> chunk(32 * kSectorSize);
    for (auto _ : state) {
        if (!StreamLeading(ctx, chunk)) state.SkipWithError("the leading structures failed");
    }
}
BENCHMARK(BM_BuildSystemArea)->Unit(benchmark::kMillisecond);

void BM_UdfGenerateSectors(benchmark::State& state) {
    ImageContext* ctx = Shared();
    if (!Complete(state, ctx)) return;
    std::vector<uint8_t> chunk(32 * kSectorSize);
    for (auto _ : state) {
        state.PauseTiming();
        PrepareImage(ctx);  // rewinds the generator
        state.ResumeTiming();
        GenerateUdf(ctx, chunk);
    }
}
BENCHMARK(BM_UdfGenerateSectors)->Unit(benchmark::kMillisecond);

// The path-table numbering at its worst: two chains a\m\m\... and z\m\m\...
// 999 levels deep whose directories were created z-first on every level, so
// that each pass settles a single level, beside 60,000 directories in the root.
void BM_NumberDirectoriesDeepTree(benchmark::State& state) {
    ImageContext* ctx = CreateImageContext();
    DirNode* z = EnsureDirectory(ctx, ctx->root, Entry(u"z", 0, kv::os::kAttrDirectory));
    DirNode* a = EnsureDirectory(ctx, ctx->root, Entry(u"a", 0, kv::os::kAttrDirectory));
    for (int level = 2; level <= 999; ++level) {
        z = EnsureDirectory(ctx, z, Entry(u"m", 0, kv::os::kAttrDirectory));
        a = EnsureDirectory(ctx, a, Entry(u"m", 0, kv::os::kAttrDirectory));
    }
    for (int i = 0; i < 60000; ++i) {
        EnsureDirectory(ctx, ctx->root, Entry(Num(u"flat ", i), 0, kv::os::kAttrDirectory));
    }
    const std::vector<DirNode*> created = ctx->pathTableDirs;
    for (auto _ : state) {
        state.PauseTiming();
        ctx->pathTableDirs = created;
        state.ResumeTiming();
        NumberDirectories(ctx);
    }
    state.counters["dirs"] = GetFolderCount(ctx);
    DestroyImageContext(ctx);
}
BENCHMARK(BM_NumberDirectoriesDeepTree)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
