// Whole-process driver for the image benchmarks: composes a folder the way the
// window does (AddFolder "*.*", recursive) with ISO 9660, Joliet and the UDF
// bridge, and writes it into an image file or burns it onto a drive.
//
//   driver_write_image OUTPUT.iso FOLDER [BUFFER-BYTES]
//   driver_write_image --burn LETTER FOLDER [BUFFER-BYTES]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/facade/BurnEngine.h"
#include "engine/record/Recording.h"

namespace {
// Set by the writer thread as its last step; joining it makes the value seen.
int g_status = -1;

void Done(int status, void*) {
    g_status = status;
}
}  // namespace

int main(int argc, char** argv) {
    const bool burn = argc > 1 && std::strcmp(argv[1], "--burn") == 0;
    const int first = burn ? 2 : 1;
    if (argc < first + 2) {
        fprintf(stderr,
                "usage: %s OUTPUT.iso FOLDER [BUFFER-BYTES]\n"
                "       %s --burn LETTER FOLDER [BUFFER-BYTES]\n",
                argv[0], argv[0]);
        return 2;
    }
    CBurnEngine engine;
    if (argc > first + 2) engine.SetBufferSize(atoi(argv[first + 2]));
    if (burn && !engine.SelectDriveByLetter(argv[first][0])) {
        fprintf(stderr, "no drive %s\n", argv[first]);
        return 1;
    }
    engine.SetVolumeLabel("BENCH");
    if (!engine.AddFolder("\\", argv[first + 1], "*.*", 1, 0)) {
        fprintf(stderr, "cannot add %s\n", argv[first + 1]);
        return 1;
    }
    engine.PrepareImage();
    int started =
        burn ? engine.BurnToDisc(Done, nullptr) : engine.WriteImageFile(argv[first], Done, nullptr);
    if (!started) {
        fprintf(stderr, "cannot start: %s\n", engine.GetLastErrorText());
        return 1;
    }
    WaitForRecording(engine.Image());
    return g_status;
}
