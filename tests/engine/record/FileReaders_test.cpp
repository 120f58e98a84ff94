// The small files read ahead by the reading threads: each lands at its own
// place in the image whatever order they were read in, a file that fails
// fails the recording under its own name, and a stop while they are ahead
// ends the recording once.
#include "engine/record/FileReaders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/Text.h"
#include "tests/engine/record/RecordFixture.h"

namespace {

// The content of the test's file number `i`, `size` bytes.
std::string Content(int i, size_t size) {
    std::string s(size, '\0');
    for (size_t k = 0; k < size; ++k) s[k] = static_cast<char>((i * 131 + k * 7) % 251);
    return s;
}

TEST(FileReaders, EveryFileLandsAtItsOwnPlace) {
    // More files than the readers keep ahead, sizes on both sides of a sector
    // and of the largest file they take, in many folders; between them files
    // they leave to the producer (a read callback, a larger file, an empty one).
    const size_t max = FileReaders::kMaxBytes;
    const std::vector<size_t> sizes = {1, 2047, 2048, 2049, 5000, 65536, 70000, max, max + 1, 0};
    kvtest::TempDir tmp;
    kvtest::Records rec;
    SetBufferSize(rec.image, 0x200000);
    std::vector<std::pair<const FileNode*, std::string>> files;
    for (int i = 0; i < 2600; ++i) {
        const size_t size = i % 7 == 0 ? sizes[(i / 7) % sizes.size()] : 1 + i % 3000;
        std::string content = Content(i, size);
        const std::string path =
            tmp.Write("f" + std::to_string(i % 13) + "/file" + std::to_string(i), content);
        const FileNode* node = AddFile(rec.image, "\\", path.c_str());
        ASSERT_TRUE(node) << path;
        files.emplace_back(node, std::move(content));
        if (i % 500 == 250) {
            const uint64_t at = files.size();
            ASSERT_TRUE(AddFileEntry(
                rec.image, u"\\",
                kvtest::MemoryRecord(kv::os::Utf8ToWide("memory" + std::to_string(i)), 3000 + at),
                kvtest::PatternRead, nullptr));
        }
    }
    const std::string img = tmp / "out.iso";
    ASSERT_EQ(rec.WriteImage(img), 0);
    const std::string data = kvtest::ReadFile(img);
    for (const auto& [node, content] : files) {
        if (content.empty()) continue;
        const size_t at = (size_t(rec.image->dataStart) + node->extent) * 2048;
        ASSERT_LE(at + content.size(), data.size());
        ASSERT_EQ(data.compare(at, content.size(), content), 0)
            << kv::os::WideToUtf8(node->SourcePath());
        const size_t padded = (content.size() + 2047) / 2048 * 2048;
        EXPECT_GE(data.find_first_not_of('\0', at + content.size()), at + padded);
    }
}

// A file removed after it was added, behind and before files read ahead: the
// recording fails naming it, not a file read after it.
TEST(FileReaders, AFileThatIsGoneFailsUnderItsOwnName) {
    for (int gone : {0, 700, 1999}) {
        kvtest::TempDir tmp;
        kvtest::Records rec;
        SetBufferSize(rec.image, 0x200000);
        std::string path;
        for (int i = 0; i < 2000; ++i) {
            const std::string p = tmp.Write(
                "d" + std::to_string(i / 300) + "/f" + std::to_string(i), Content(i, 4000));
            ASSERT_TRUE(AddFile(rec.image, "\\", p.c_str()));
            if (i == gone) path = p;
        }
        ASSERT_EQ(unlink(path.c_str()), 0);
        EXPECT_NE(rec.WriteImage(tmp / "out.iso"), 0) << gone;
        EXPECT_EQ(rec.image->lastError, 2) << gone;
        EXPECT_EQ(rec.image->lastOpenError, kv::os::kErrFileNotFound) << gone;
        EXPECT_EQ(std::u16string(rec.image->currentFileName), kv::os::Utf8ToWide(path)) << gone;
        EXPECT_EQ(GetEngineState(rec.image), kStateIdle);
    }
}

// An abort from the producer's side while the readers are ahead of it: one
// completion call, error 4, the engine idle and every chunk freed.
TEST(FileReaders, AnAbortWhileTheyAreAheadEndsTheRecordingOnce) {
    static ImageContext* current;
    static std::atomic<int> calls;
    for (int abortAt : {1, 600, 1500}) {
        kvtest::TempDir tmp;
        kvtest::Records rec;
        current = rec.image;
        calls = 0;
        SetBufferSize(rec.image, 0x200000);
        auto abort = [](FileNode*, uint64_t, void* dest, uint32_t* count, void*) {
            std::memset(dest, 7, *count);
            if (calls++ == 0) Abort(current);
        };
        for (int i = 0; i < 2000; ++i) {
            if (i == abortAt) {
                ASSERT_TRUE(AddFileEntry(rec.image, u"\\", kvtest::MemoryRecord(u"abort.bin", 100),
                                         abort, nullptr));
            }
            const std::string p = tmp.Write(
                "d" + std::to_string(i / 300) + "/f" + std::to_string(i), Content(i, 3000));
            ASSERT_TRUE(AddFile(rec.image, "\\", p.c_str()));
        }
        PrepareImage(rec.image);
        kvtest::Completion done;
        ASSERT_EQ(WriteImageFile(rec.image, (tmp / "out.iso").c_str(), kvtest::Completion::Callback,
                                 &done),
                  1);
        EXPECT_EQ(done.Wait(), 1) << abortAt;
        WaitForRecording(rec.image);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(rec.image->lastError, 4) << abortAt;
        EXPECT_EQ(GetEngineState(rec.image), kStateIdle);
        EXPECT_EQ(rec.image->ring.queuedChunks, 0u);
    }
}

}  // namespace
