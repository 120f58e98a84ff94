// A small harness for recordings in tests: an engine-like pair of records, a
// completion that can be awaited, and helpers to compose and write images.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/drive/DeviceContext.h"
#include "engine/drive/DriveList.h"
#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"
#include "engine/image/Layout.h"
#include "engine/image/SessionImport.h"
#include "engine/record/Recording.h"
#include "engine/record/Waits.h"
#include "platform/kernel/Time.h"
#include "tests/engine/drive/VirtualDrives.h"
#include "tests/engine/image/ImageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kvtest {

// The script that judges an image with the independent readers.
inline std::string Judge() {
    return SourceDir() + "/tests/support/judge_image.py";
}

// The find record of a file made in memory: archive attribute, written now.
inline kv::os::FindDataW MemoryRecord(std::u16string_view name, uint64_t size) {
    kv::os::FindDataW r = imagetest::Record(name, size, kv::os::kAttrArchive);
    r.lastWriteTime = kv::os::NowFileTime();
    return r;
}

// The read callback of a memory file: the test pattern at the file's offsets.
inline void PatternRead(FileNode*, uint64_t offset, void* dest, uint32_t* count, void*) {
    auto* p = static_cast<uint8_t*>(dest);
    for (uint32_t i = 0; i < *count; ++i) p[i] = PatternByte(offset + i);
}

// A medium kind ("dvd+rw") as the name of a test case ("dvdplusrw").
inline std::string MediaCaseName(const ::testing::TestParamInfo<const char*>& info) {
    std::string n;
    for (char c : std::string(info.param))
        n += c == '+' ? "plus" : c == '-' ? "_" : std::string(1, c);
    return n;
}

// The first word a digest tool (md5sum, sha256sum) prints for `path`.
inline std::string ToolDigest(const char* tool, const std::string& path) {
    RunResult r = Run({tool, path});
    return r.out.substr(0, r.out.find(' '));
}

// Sleeps of the drive waits (closing, formats) at 1 % of their time.
struct FastWaits {
    FastWaits() { SetRecordTimeScale(1); }
    ~FastWaits() { SetRecordTimeScale(100); }
};

// Collects the one completion call of a recording.
struct Completion {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    int status = -1;

    static void Callback(int status, void* user) {
        auto* self = static_cast<Completion*>(user);
        std::lock_guard<std::mutex> hold(self->m);
        self->calls += 1;
        self->status = status;
        self->cv.notify_all();
    }
    // Waits up to `seconds` for the call; returns its status, or -1.
    int Wait(int seconds = 120) {
        std::unique_lock<std::mutex> hold(m);
        cv.wait_for(hold, std::chrono::seconds(seconds), [this] { return calls > 0; });
        return calls > 0 ? status : -1;
    }
};

// An image record bound to a device record, as the engine binds them, without
// scanning for drives.
struct Records {
    ImageContext* image = CreateImageContext();
    DeviceContext* device = CreateDeviceContext();
    Records() { image->device = device; }
    ~Records() {
        Abort(image);
        WaitForRecording(image);
        DestroyDeviceContext(device);
        DestroyImageContext(image);
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    // Lays out and writes the compilation into `path`; returns the completion
    // status, or -2 when the recording did not start.
    int WriteImage(const std::string& path) {
        PrepareImage(image);
        Completion done;
        if (!WriteImageFile(image, path.c_str(), Completion::Callback, &done)) return -2;
        int status = done.Wait();
        WaitForRecording(image);
        return status;
    }
};

// Burns the folder `src` as the next session of the disc in the drive selected
// on `rec` (with the UDF bridge when `udf`), after importing the last session
// into the root when `import` (new files replace carried-over ones); `more`
// adds what else the session holds. Returns the block the session starts at.
inline uint32_t BurnFolderSession(Records& rec, const std::string& src, bool import, int udf,
                                  const std::function<void()>& more = {}) {
    ResetCompilation(rec.image);
    SetUdfBridge(rec.image, udf);
    SetDuplicateMode(rec.image, 1);
    if (import) {
        ::testing::internal::CaptureStdout();  // the import's tree listing
        EXPECT_GE(ImportSession(rec.image, 0, u"\\"), 1);
        ::testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(AddFolder(rec.image, "\\", src.c_str(), "*.*", 1, 0));
    if (more) more();
    PrepareImage(rec.image);
    Completion done;
    EXPECT_EQ(BurnToDisc(rec.image, Completion::Callback, &done), 1);
    EXPECT_EQ(done.Wait(300), 0);
    WaitForRecording(rec.image);
    return rec.image->sessionStartLba;
}

// A test case on virtual recorder V holding a disc of the kind its parameter
// names (`Param::kind`), kept in the file `backing_` and selected on `rec_`.
// One virtual recorder V of the kind and options given ("dvd+rw",
// "cd-r corrupt=300"), its disc in tmp/disc.img, and the records bound to it.
class OneVirtualRecorder : public ::testing::Test {
protected:
    FastWaits fast;
    TempDir tmp;
    std::unique_ptr<VirtualDrives> drives;
    std::unique_ptr<Records> rec;
    std::string backing;

    void Use(const std::string& kindAndOptions) {
        backing = tmp / "disc.img";
        const std::string kind = kindAndOptions.substr(0, kindAndOptions.find(' '));
        const std::string options = kindAndOptions.substr(kind.size());
        rec.reset();
        drives = std::make_unique<VirtualDrives>("V " + kind + " " + backing + options);
        rec = std::make_unique<Records>();
        ASSERT_EQ(ScanDrives(rec->device, 0, nullptr, 0, nullptr), 1);
        ASSERT_EQ(SelectDriveByLetter(rec->device, 'V'), 1);
    }
};

template <class Param>
class OnVirtualDisc : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        drives_ = std::make_unique<VirtualDrives>(std::string("V ") + this->GetParam().kind + " " +
                                                  backing_);
        ASSERT_EQ(ScanDrives(rec_.device, 0, nullptr, 0, nullptr), 1);
        ASSERT_EQ(SelectDriveByLetter(rec_.device, 'V'), 1);
    }

    FastWaits fast_;
    TempDir tmp_;
    std::string backing_ = tmp_ / "disc.img";
    std::unique_ptr<VirtualDrives> drives_;
    Records rec_;
};

}  // namespace kvtest
