// Whole-process driver for the image-writing benchmark: composes a folder the
// way the window does (AddFolder "*.*", recursive) and writes the image file
// with ISO 9660, Joliet and the UDF bridge.
//
//   driver_write_image OUTPUT.iso FOLDER [BUFFER-BYTES]
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <condition_variable>

#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"
#include "engine/image/Layout.h"
#include "engine/record/Recording.h"

namespace {
std::mutex g_m;
std::condition_variable g_cv;
int g_status = -1;

void Done(int status, void*) {
    std::lock_guard<std::mutex> hold(g_m);
    g_status = status;
    g_cv.notify_all();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s OUTPUT.iso FOLDER [BUFFER-BYTES]\n", argv[0]);
        return 2;
    }
    ImageContext* ctx = CreateImageContext();
    if (argc > 3) SetBufferSize(ctx, atoi(argv[3]));
    SetVolumeLabel(ctx, "BENCH");
    if (!AddFolder(ctx, "\\", argv[2], "*.*", 1, 0)) {
        fprintf(stderr, "cannot add %s\n", argv[2]);
        return 1;
    }
    PrepareImage(ctx);
    if (!WriteImageFile(ctx, argv[1], Done, nullptr)) {
        fprintf(stderr, "cannot write %s (error %d)\n", argv[1], ctx->lastError);
        return 1;
    }
    std::unique_lock<std::mutex> hold(g_m);
    g_cv.wait(hold, [] { return g_status >= 0; });
    hold.unlock();
    WaitForRecording(ctx);
    DestroyImageContext(ctx);
    return g_status;
}
