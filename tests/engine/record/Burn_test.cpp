// Burning onto virtual recorders of every medium kind: the session must be
// readable by independent readers from the backing file, with every file
// byte-identical, and the disc closed as its kind requires.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/drive/DriveList.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/record/DiscSteps.h"
#include "engine/record/Waits.h"
#include "tests/engine/drive/VirtualDrives.h"
#include "tests/engine/record/RecordFixture.h"
#include "tests/support/TestSupport.h"

namespace {

struct Medium {
    const char* kind;
    int mediaType;
    bool closeDisc;
    // A negative value skips the status check for that row.
    int discStatusAfter;  // READ DISC INFORMATION disc status: 1 appendable, 2 complete
};

// GoogleTest picks this up for failure messages, which would otherwise show the struct as raw
// bytes.
void PrintTo(const Medium& m, std::ostream* os) {
    *os << m.kind;
}

// Burns `src` onto the recorder at letter V and waits for the completion.
int Burn(kvtest::Records& rec, const std::string& src, int closeDisc = 0) {
    // The result tells which step failed: -3 when the folder was not added, -2 when the burn did
    // not start, otherwise the status handed to the completion, 0 for success.
    ResetCompilation(rec.image);
    SetVolumeLabel(rec.image, "BURN");
    if (!AddFolder(rec.image, "\\", src.c_str(), "*.*", 1, 0)) return -3;
    PrepareImage(rec.image);
    SetCloseDisc(rec.device, closeDisc);
    kvtest::Completion done;
    if (!BurnToDisc(rec.image, kvtest::Completion::Callback, &done)) return -2;
    int status = done.Wait(300);
    // The burn was given the address of the local `done`, so it has to be over before this
    // function returns.
    WaitForRecording(rec.image);
    return status;
}

class BurnMedium : public ::testing::TestWithParam<Medium> {};

TEST_P(BurnMedium, SessionIsReadableAndClosed) {
    const Medium& m = GetParam();
    kvtest::FastWaits fast;
    kvtest::TempDir tmp;
    std::string backing = tmp / "disc.img";
    // The recorder has to exist before ScanDrives looks for it; the first row gives "V cd-r "
    // followed by the backing path.
    kvtest::VirtualDrives drives(std::string("V ") + m.kind + " " + backing);
    tmp.Write("src/readme.txt", "burned");
    tmp.WriteSized("src/data/big.bin", 3 * 1048576 + 123);
    // 4097 bytes are two full 2048-byte sectors and one byte, so the last sector is nearly all
    // padding.
    tmp.WriteSized("src/data/small.bin", 4097);

    kvtest::Records rec;
    ASSERT_EQ(ScanDrives(rec.device, 0, nullptr, 0, nullptr), 1);
    ASSERT_EQ(SelectDriveByLetter(rec.device, 'V'), 1);
    EXPECT_EQ(GetMediaType(rec.device), m.mediaType);
    ASSERT_EQ(Burn(rec, tmp / "src", m.closeDisc), 0);
    EXPECT_EQ(rec.image->sessionStartLba, 0u);

    kvtest::RunResult r =
        kvtest::Run({"/usr/bin/python3", kvtest::Judge(), backing, tmp / "src", "--udf"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The burn changed the disc, so its information is read afresh before DiscStatus is asked; the
    // read must succeed even in rows that skip the comparison.
    ASSERT_TRUE(ReadDiscInformation(rec.device, rec.device->discInfo, 34));
    if (m.discStatusAfter >= 0) {
        EXPECT_EQ(DiscStatus(rec.device), m.discStatusAfter);
    }
}

// Kinds listed twice differ in closeDisc, which moves the expected status from 1 to 2.
const Medium kMedia[] = {
    {"cd-r", kMediaCdR, false, 1},
    {"cd-rw", kMediaCdRw, false, 1},
    {"dvd-r", kMediaDvdR, false, 1},
    {"dvd-rw", kMediaDvdRwSequential, false, -1},
    {"dvd-rw-ro", kMediaDvdRwRestricted, false, -1},
    {"dvd+r", kMediaDvdPlusR, false, 1},
    {"dvd+r-dl", kMediaDvdPlusRDl, false, 1},
    {"dvd+rw", kMediaDvdPlusRw, false, -1},
    {"dvd-ram", kMediaDvdRam, false, -1},
    {"cd-r", kMediaCdR, true, 2},
    {"dvd+r", kMediaDvdPlusR, true, 2},
    {"bd-r", kMediaBdRSequential, false, 1},
    {"bd-r-dl", kMediaBdRSequential, false, 1},
    {"bd-r-tl", kMediaBdRSequential, false, 1},
    {"bd-r", kMediaBdRSequential, true, 2},
    {"bd-re", kMediaBdRe, false, -1},
    {"bd-re-dl", kMediaBdRe, false, -1},
    {"dvd-r-dl", kMediaDvdRDlSequential, false, 1},
    {"dvd+rw-dl", kMediaDvdPlusRwDl, false, -1},
};

INSTANTIATE_TEST_SUITE_P(Media, BurnMedium, ::testing::ValuesIn(kMedia), [](const auto& info) {
    std::string n;
    // Test names may hold only letters, digits and underscores. Spelling out the plus keeps
    // "dvd+r" (dvdplusr) apart from "dvd-r" (dvd_r).
    for (char c : std::string(info.param.kind))
        n += c == '+' ? "plus" : c == '-' ? "_" : std::string(1, c);
    // Names must be unique within the suite, so the second "cd-r" row becomes cd_r_closed.
    return n + (info.param.closeDisc ? "_closed" : "");
});

}  // namespace
