// libFuzzer target: crafted sessions read back by ImportSession.
//
// An input is a disc's blocks from block 16 on (the volume descriptors, path
// tables and directories of a session that starts at block 0), cut or padded
// to whole 2048-byte sectors. The harness puts a DVD+R DL holding those blocks
// (one closed session) into a virtual recorder, imports the session into an
// empty compilation and lays the result out as the next session, with the
// structures of both trees built in memory.
//
// The corpus in tests/fuzz/corpus/import_session holds sessions written by the
// engine (Joliet trees) and by the Debian image writers (a Rock Ridge tree
// without Joliet from xorriso, ISO 9660 level 2 names from genisoimage), which
// the import reads through the primary tree: blocks 16 up to the last sector of
// their directories.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/drive/DeviceContext.h"
#include "engine/drive/DriveList.h"
#include "engine/image/Compilation.h"
#include "engine/image/Layout.h"
#include "engine/image/SessionImport.h"
#include "engine/image/SystemArea.h"
#include "platform/devices/DeviceTable.h"

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kLeadingBlocks = 16;
constexpr size_t kMaxInputBytes = 128 * kSector;

struct Harness {
    std::string dir;    // private folder of this run, removed at exit
    std::string image;  // the disc image handed to the recorder
    DeviceContext* dev = nullptr;
    ImageContext* ctx = nullptr;
    std::shared_ptr<kv::dev::VirtualRecorder> recorder;
};

Harness* harness = nullptr;

void RemoveHarness() {
    if (!harness) return;
    DestroyImageContext(harness->ctx);
    DestroyDeviceContext(harness->dev);
    harness->recorder.reset();
    std::error_code ec;
    std::filesystem::remove_all(harness->dir, ec);
    delete harness;
    harness = nullptr;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "ImportSessionFuzz: %s\n", what);
    std::exit(2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new Harness;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvath-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) Fail("cannot make a temporary folder");
    harness->dir = pattern;
    harness->image = harness->dir + "/session.iso";
    // Nothing of the user's: configuration, data and state below the folder.
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        std::string sub = harness->dir + "/" + var;
        mkdir(sub.c_str(), 0700);
        setenv(var, sub.c_str(), 1);
    }
    const std::string config = "V dvd+r-dl " + harness->dir + "/v.img noaddress;linux-devices off";
    setenv("KORVATH_VRECORDERS", config.c_str(), 1);
    kv::dev::ReloadDevices();
    std::atexit(RemoveHarness);

    harness->dev = CreateDeviceContext();
    harness->dev->closeAfterCommand = 1;
    if (!ScanDrives(harness->dev, 0, nullptr, 0, nullptr) ||
        !SelectDriveByLetter(harness->dev, 'V'))
        Fail("no virtual recorder");
    harness->recorder = kv::dev::FindVirtualRecorder('V');
    if (!harness->recorder) Fail("no virtual recorder");
    harness->ctx = CreateImageContext();
    harness->ctx->device = harness->dev;
    // The tree listing of every import would drown the fuzzer's own output.
    if (!std::freopen("/dev/null", "w", stdout)) Fail("cannot silence standard output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInputBytes) return 0;
    const size_t sectors = kLeadingBlocks + (size + kSector - 1) / kSector;
    std::vector<uint8_t> disc(sectors * kSector, 0);
    std::copy(data, data + size, disc.begin() + kLeadingBlocks * kSector);
    FILE* f = std::fopen(harness->image.c_str(), "wb");
    if (!f) Fail("cannot write the disc image");
    const bool written = std::fwrite(disc.data(), 1, disc.size(), f) == disc.size();
    if (std::fclose(f) != 0 || !written) Fail("cannot write the disc image");
    if (!harness->recorder->Insert(kv::dev::MediumKind::DvdPlusRDl, harness->image))
        Fail("the recorder refused the disc");

    harness->recorder->ClearCommandLog();  // it would grow with every run

    ImageContext* ctx = harness->ctx;
    ResetCompilation(ctx, 0);
    // The last input byte picks the duplicate policy, so that both merge paths run.
    ctx->duplicateMode = size > 0 ? data[size - 1] & 1 : 0;
    ImportSession(ctx, 0, u"\\");

    // What was imported, laid out and written as the next session's trees.
    if (GetFileCount(ctx) == 0) return 0;
    ctx->sessionStartLba = static_cast<uint32_t>(sectors + 15360);
    ctx->udfBase = ctx->sessionStartLba;
    PrepareImage(ctx);
    BuildSystemArea(ctx);
    ctx->systemArea.reset();
    return 0;
}
