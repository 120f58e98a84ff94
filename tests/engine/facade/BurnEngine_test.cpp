#include "engine/facade/BurnEngine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "engine/drive/DeviceContext.h"
#include "tests/engine/record/RecordFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// Leaves *count as it came, which answers the request in full; a smaller count would mean that
// fewer bytes were supplied.
void Fill(FileNode*, uint64_t, void* dest, uint32_t* count, void*) {
    std::memset(dest, 7, *count);
}

// A memory file of `size` bytes in the root, its bytes from Fill.
FileNode* AddMemoryFile(CBurnEngine& engine, uint32_t size) {
    return engine.AddFileEntry(u"\\", imagetest::Record(u"big.bin", size), Fill, nullptr);
}

// Members are built in this order and destroyed in reverse, so the isolated home is in place
// before the engine starts and outlives it.
class Facade : public ::testing::Test {
protected:
    kvtest::IsolatedHome home;
    kvtest::TempDir tmp;
    CBurnEngine engine;
};

// The buffer default 0x2000000 is 32 MiB. A new engine counts one folder because the root is
// included.
TEST_F(Facade, FreshEngine) {
    EXPECT_EQ(engine.GetLastErrorCode(), 0);
    EXPECT_STREQ(engine.GetLastErrorText(), "Unknown/No Error!");
    EXPECT_EQ(std::u16string(engine.GetLastErrorTextW()), u"Unknown/No Error!");
    EXPECT_STREQ(engine.GetEngineVersion(), "1.21 (Date: Nov 11 2005)");
    EXPECT_EQ(engine.GetBufferSize(), 0x2000000);
    EXPECT_EQ(engine.GetJoliet(), 1);
    EXPECT_EQ(engine.GetUdfBridge(), 1);
    EXPECT_EQ(engine.GetUnderrunProtection(), 1);
    EXPECT_EQ(engine.GetFileCount(), 0);
    EXPECT_EQ(engine.GetFolderCount(), 1);
    EXPECT_EQ(engine.GetEngineState(), 0);
}

TEST_F(Facade, ErrorTextsAreReadOnce) {
    std::string path = tmp / "no such folder/out.iso";  // cannot be created, not even by root
    // The compilation is empty, yet the write gets as far as creating the file, so the failure
    // seen is that of the path and not "Data not prepared".
    engine.PrepareImage();
    EXPECT_EQ(engine.WriteImageFile(path.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(engine.GetLastErrorText(), "Error creating file \"" + path + "\"");
    // The first read cleared the error, so the second finds none.
    EXPECT_STREQ(engine.GetLastErrorText(), "Unknown/No Error!");
}

TEST_F(Facade, ErrorTextTable) {
    ImageContext* image = engine.Image();
    std::memcpy(image->currentFileName, u"f.txt", 12);
    image->sourceFailedBlock = 700;
    struct Case {
        int image, drive;
        const char* ansi;
        const char16_t* wide;
    } cases[] = {
        {1, 0, "Data not prepared ", u"Data not prepared "},
        {2, 0, "Error opening file \"f.txt\"", u"Error opening file \"f.txt\""},
        {3, 0, "Error creating file \"f.txt\"", u"Error creating file \"f.txt\""},
        {4, 0, "Aborted by user", u"Aborted by user"},
        {10, 0, "Invalid file name \"f.txt\"", u"Invalid file name\"f.txt\""},
        {11, 0, "No files or folders found in the disc's session",
         u"No files or folders found in the disc's session"},
        {15, 0, "Block 700 of the disc copied cannot be read; the recording stopped there",
         u"Block 700 of the disc copied cannot be read; the recording stopped there"},
        {7, 0, "Hardware Error 7", u"Hardware Error \"7\""},
        {0, 0x3000, "Hardware Error 12288", u"Hardware Error \"12288\""},
    };
    for (const Case& c : cases) {
        image->lastError = c.image;
        engine.Device()->driveError = static_cast<uint16_t>(c.drive);
        EXPECT_STREQ(engine.GetLastErrorText(), c.ansi);
        image->lastError = c.image;
        engine.Device()->driveError = static_cast<uint16_t>(c.drive);
        EXPECT_EQ(std::u16string(engine.GetLastErrorTextW()), c.wide);
        EXPECT_EQ(engine.GetLastErrorCode(), 0);
    }
    // Image-side first, then drive-side.
    image->lastError = 2;
    engine.Device()->driveError = 0x2400;
    EXPECT_EQ(engine.GetLastErrorCode(), 2);
    EXPECT_EQ(engine.GetLastErrorCode(), 0x2400);
    EXPECT_EQ(engine.GetLastErrorCode(), 0);
    // A long name is cut to 255 characters.
    std::u16string longName(600, u'n');
    std::memcpy(image->currentFileName, longName.c_str(), (longName.size() + 1) * 2);
    image->lastError = 2;
    EXPECT_EQ(std::strlen(engine.GetLastErrorText()), 255u);
}

// The folder past the most a path table can number is refused by name, and the
// text says why.
TEST_F(Facade, AFolderPastTheLastNumberIsNamedInItsError) {
    for (int i = 1; engine.GetFolderCount() < kMaxDirNodes; ++i)
        ASSERT_NE(engine.CreateFolder("\\", ("d" + std::to_string(i)).c_str()), nullptr) << i;
    EXPECT_EQ(engine.CreateFolder("\\d1", "Photos"), nullptr);
    EXPECT_STREQ(engine.GetLastErrorText(),
                 "Invalid file name \"Photos\": a disc holds at most 65535 folders");
    EXPECT_EQ(engine.CreateFolder(u"\\d1", u"Photos"), nullptr);
    EXPECT_EQ(std::u16string(engine.GetLastErrorTextW()),
              u"Invalid file name\"Photos\": a disc holds at most 65535 folders");
    // A name refused for itself says no more than that.
    EXPECT_EQ(engine.AddFileEntry(u"\\d1", imagetest::Record(std::u16string(99, u'n'), 0), nullptr,
                                  nullptr),
              nullptr);
    EXPECT_EQ(std::string(engine.GetLastErrorText()),
              "Invalid file name \"" + std::string(99, 'n') + "\"");
}

// Texts that tell more than their code: a source that shrank while it was
// read, and a drive another program holds.
TEST_F(Facade, ErrorTextsOfAShrunkSourceAndADriveInUse) {
    const std::string source = tmp.WriteSized("src/shrinks.bin", 100000);
    ASSERT_TRUE(engine.AddFile("\\", source.c_str()));
    engine.PrepareImage();
    // The layout already counts 100000 bytes for this file when it is cut to 5000, so the shortage
    // shows only when the data is read.
    ASSERT_EQ(truncate(source.c_str(), 5000), 0);
    kvtest::Completion done;
    // The shrunk file may be noticed before the recording starts (return 0, no callback to wait
    // for) or during it (callback with 1). Both must leave the same text.
    if (engine.WriteImageFile((tmp / "out.iso").c_str(), kvtest::Completion::Callback, &done)) {
        EXPECT_EQ(done.Wait(), 1);
    }
    EXPECT_EQ(engine.GetLastErrorText(), "File \"" + source + "\" shrank while it was read");

    // The text for image error 5 names the drive by the letter in the device context, so both are
    // set here without opening a drive.
    engine.Device()->driveLetter = 'V';
    engine.Image()->lastError = 5;
    EXPECT_EQ(std::u16string(engine.GetLastErrorTextW()), u"V: is in use by another program");
}

// The error from before must survive: an abort with nothing to stop may not replace it with the
// code for "Aborted by user".
TEST_F(Facade, AbortWithoutRecordingChangesNothing) {
    engine.Image()->lastError = 10;
    engine.Abort();
    EXPECT_EQ(engine.GetEngineState(), 0);
    EXPECT_EQ(engine.GetLastErrorCode(), 10);
}

TEST_F(Facade, WritesAnImageFile) {
    tmp.Write("src/hello.txt", "hello");
    // With the last argument 0 the contents of src go straight into the root, which is why the
    // file is read back as /hello.txt.
    ASSERT_TRUE(engine.AddFolder("\\", (tmp / "src").c_str(), "*.*", 1, 0));
    engine.SetVolumeLabel("HELLO");
    int sectors = engine.PrepareImage();
    EXPECT_GT(sectors, 0);
    kvtest::Completion done;
    ASSERT_EQ(engine.WriteImageFile((tmp / "out.iso").c_str(), kvtest::Completion::Callback, &done),
              1);
    EXPECT_EQ(done.Wait(), 0);
    EXPECT_EQ(engine.GetSectorsWritten(), engine.GetImageSize());
    auto r = kvtest::Run({"isoinfo", "-i", tmp / "out.iso", "-J", "-x", "/hello.txt"});
    EXPECT_EQ(r.out, "hello");
}

// An engine destroyed while it records stops the recording and waits for it.
TEST(FacadeLifetime, DestroyedWhileRecording) {
    kvtest::IsolatedHome home;
    kvtest::TempDir tmp;
    // Declared outside the inner block so that it outlives the engine, whose destructor still has
    // to let the callback run.
    kvtest::Completion done;
    {
        CBurnEngine engine;
        // A 2 MiB buffer cannot take in the 64 MiB file, so the recording has work left when the
        // block ends.
        engine.SetBufferSize(0x200000);
        ASSERT_TRUE(AddMemoryFile(engine, 64 * 1048576));
        engine.PrepareImage();
        ASSERT_EQ(
            engine.WriteImageFile((tmp / "out.iso").c_str(), kvtest::Completion::Callback, &done),
            1);
    }
    // Read without waiting: once the destructor has returned, the callback must have run, and just
    // once.
    EXPECT_EQ(done.calls, 1);
}

// A copy on the fly is refused before anything is sent that writes when it
// would read and write one drive, or its plan holds no blocks, or blocks
// outside the copy.
TEST(FacadeDiscCopy, RefusesWhatItCannotCopy) {
    kvtest::IsolatedHome home;
    kvtest::EnvGuard recorders("KORVATH_VRECORDERS", "linux-devices off; V dvd+r; W dvd+r");
    CBurnEngine source, target;
    ASSERT_EQ(source.SelectDriveByLetter('V'), 1);
    const BlockRun unordered[] = {{100, 50}, {0, 10}};
    const uint8_t block[kSectorSize] = {};
    struct Case {
        char to;
        DiscCopyPlan plan;
        const char* refusal;
    } cases[] = {
        {'V', {.blocks = 64}, "the disc to copy is in the drive to write"},
        {'W', {.blocks = 0}, "the copy has no blocks"},
        {'W', {.blocks = 200, .runs = unordered, .runCount = 2}, "not in order"},
        {'W',
         {.blocks = 64, .replaceFirst = 60, .replaceCount = 8, .replacement = block},
         "outside the copy"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(target.SelectDriveByLetter(c.to), 1);
        kvtest::Completion done;
        EXPECT_EQ(target.BurnDiscCopy(&source, &c.plan, kvtest::Completion::Callback, &done), 0);
        const std::string text = target.GetLastErrorText();
        EXPECT_NE(text.find("Nothing was written"), std::string::npos) << text;
        EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        EXPECT_EQ(done.calls, 0);
        EXPECT_EQ(target.GetEngineState(), kStateIdle);
    }
}

// A source drive that stays not ready ends the copy at the first block asked
// for, with the drive's answer; while the buffer is being filled nothing has
// been written, and the start says so.
TEST(FacadeDiscCopy, ASourceThatStaysNotReadyEndsTheCopy) {
    kvtest::IsolatedHome home;
    kvtest::FastWaits fast;
    kvtest::EnvGuard recorders("KORVATH_VRECORDERS",
                               "linux-devices off; V dvd+r formatting=28:1000; W dvd+r");
    CBurnEngine source, target;
    ASSERT_EQ(source.SelectDriveByLetter('V'), 1);
    ASSERT_EQ(target.SelectDriveByLetter('W'), 1);
    const BlockRun runs[] = {{0, 64}};
    const DiscCopyPlan plan{.blocks = 64, .runs = runs, .runCount = 1};
    kvtest::Completion done;
    EXPECT_EQ(target.BurnDiscCopy(&source, &plan, kvtest::Completion::Callback, &done), 0);
    const EngineFailure f = target.GetLastFailure();
    EXPECT_EQ(f.imageError, kErrorSourceUnreadable);
    EXPECT_EQ(f.sourceBlock, 0);
    EXPECT_EQ(f.sourceSenseKey, 2);
    EXPECT_EQ(f.sourceAsc, 0x04);
    EXPECT_EQ(done.calls, 0);
    EXPECT_EQ(target.GetSectorsWritten(), 0);
    EXPECT_STREQ(target.GetLastErrorText(),
                 "Block 0 of the disc copied cannot be read; the recording stopped there");
}

}  // namespace

namespace {

// An erase and a recording never run at the same time.
TEST_F(Facade, EraseAndRecordingExcludeEachOther) {
    ASSERT_EQ(engine.SelectDriveByLetter('V'), 1);  // the default virtual DVD+RW
    engine.SetBufferSize(0x200000);
    ASSERT_TRUE(AddMemoryFile(engine, 48 * 1048576));
    engine.PrepareImage();
    kvtest::Completion written;
    ASSERT_EQ(
        engine.WriteImageFile((tmp / "out.iso").c_str(), kvtest::Completion::Callback, &written),
        1);
    kvtest::Completion erased;
    // Refused at the start with 0 while the image is being written; the 0 from written.Wait() then
    // shows that the recording went on undisturbed.
    EXPECT_EQ(engine.EraseDisc(1, kvtest::Completion::Callback, &erased), 0);
    EXPECT_EQ(written.Wait(), 0);
    // The completion call is not taken as the end of the recording; the erase starts only after
    // the recording itself has ended.
    WaitForRecording(engine.Image());

    // A full erase of the DVD+RW overwrites the whole disc: long enough to try
    // a burn meanwhile.
    ASSERT_EQ(engine.EraseDisc(0, kvtest::Completion::Callback, &erased), 1);
    EXPECT_NE(engine.GetEngineState(), 0);
    kvtest::Completion burned;
    EXPECT_EQ(engine.BurnToDisc(kvtest::Completion::Callback, &burned), 0);
    EXPECT_EQ(erased.Wait(300), 0);
    // A job refused at the start does not call its callback, so the return value is all the caller
    // gets.
    EXPECT_EQ(burned.calls, 0);
}

}  // namespace
