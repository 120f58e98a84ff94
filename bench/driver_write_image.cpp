// Whole-process driver for the image benchmarks: composes a folder the way the
// window does (AddFolder "*.*", recursive) with ISO 9660, Joliet and the UDF
// bridge, and writes it into an image file or burns it onto a drive.
//
//   driver_write_image [--digest | --verify] OUTPUT.iso FOLDER [BUFFER-BYTES]
//   driver_write_image [--digest | --verify] --burn LETTER FOLDER [BUFFER-BYTES]
// --digest makes the image's MD5 and SHA-256 while it is produced; --verify
// also reads the recording back and compares it.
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
    CBurnEngine engine;
    if (argc > 1 && std::strcmp(argv[1], "--digest") == 0) {
        engine.SetImageDigest(1);
        --argc, ++argv;
    } else if (argc > 1 && std::strcmp(argv[1], "--verify") == 0) {
        engine.SetVerify(1);
        --argc, ++argv;
    }
    const bool burn = argc > 1 && std::strcmp(argv[1], "--burn") == 0;
    const int first = burn ? 2 : 1;
    if (argc < first + 2) {
        fprintf(stderr,
                "usage: %s [--digest | --verify] OUTPUT.iso FOLDER [BUFFER-BYTES]\n"
                "       %s [--digest | --verify] --burn LETTER FOLDER [BUFFER-BYTES]\n",
                argv[0], argv[0]);
        return 2;
    }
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
    const RecordingCheck check = engine.GetRecordingCheck();
    if (check.md5[0]) printf("md5 %s\nsha256 %s\n", check.md5, check.sha256);
    if (g_status != 0) fprintf(stderr, "failed: %s\n", engine.GetLastErrorText());
    return g_status;
}
