// Compilations for the layout and system-area tests, built in memory with
// AddFileEntry and CreateFolder: no file is read or written.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"
#include "engine/image/Layout.h"
#include "engine/image/SystemArea.h"
#include "platform/kernel/ByteOrder.h"
#include "platform/kernel/FileFind.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"
#include "tests/engine/image/ImageTestSupport.h"

namespace layouttest {

// 2005-11-11 12:34:56 UTC: the clock of every volume descriptor in these tests.
constexpr int64_t kFixedNow = 1131712496;

// A read callback for files whose contents the layout and the system area must
// never touch.
inline void MustNotRead(FileNode*, uint64_t, void*, uint32_t*, void*) {
    ADD_FAILURE() << "the layout read a file's contents";
}

using imagetest::Record;

class ImageLayout : public ::testing::Test {
protected:
    void SetUp() override {
        kv::os::SetFixedClock(kFixedNow);
        ctx = CreateImageContext();
        ASSERT_NE(ctx, nullptr);
        ctx->tzOffset = 4;  // UTC+1
    }
    void TearDown() override {
        DestroyImageContext(ctx);
        kv::os::SetFixedClock(0);
    }

    // Only the trees the case asks for.
    void Options(bool joliet, bool udf, bool longNames = false) {
        ctx->joliet = joliet;
        ctx->udfBridge = udf;
        if (longNames) ResetCompilation(ctx, 1);
        ctx->tzOffset = 4;
    }

    FileNode* File(const char16_t* dir, std::u16string_view name, uint64_t size,
                   uint32_t attributes = 0) {
        FileNode* f = AddFileEntry(ctx, dir, Record(name, size, attributes), MustNotRead, nullptr);
        EXPECT_NE(f, nullptr) << kv::os::WideToUtf8(name);
        return f;
    }

    DirNode* Folder(const char16_t* parent, const char16_t* name) {
        DirNode* d = CreateFolder(ctx, parent, name);
        EXPECT_NE(d, nullptr) << kv::os::WideToUtf8(name);
        return d;
    }

    // Seven directories three levels deep, created out of path-table order:
    // zeta, zeta\beta, alpha, zeta\beta\omega, alpha\gamma, alpha\delta,
    // alpha\delta\eps.
    void DeepTree() {
        Folder(u"\\", u"zeta");
        Folder(u"\\zeta", u"beta");
        Folder(u"\\", u"alpha");
        Folder(u"\\zeta\\beta", u"omega");
        Folder(u"\\alpha", u"gamma");
        Folder(u"\\alpha", u"delta");
        Folder(u"\\alpha\\delta", u"eps");
    }

    // `count` empty files in the root named after `pattern` with the index in its
    // second and third characters (F00LONG.TXT, F01LONG.TXT, ...).
    void NumberedFiles(std::u16string_view pattern, int count, int first = 0) {
        for (int i = first; i < first + count; ++i) {
            std::u16string name(pattern);
            name[1] = static_cast<char16_t>(u'0' + i / 10);
            name[2] = static_cast<char16_t>(u'0' + i % 10);
            File(u"\\", name, 0);
        }
    }

    // A boot image as SetBootImage would have measured it.
    void Boot(int32_t size) {
        std::strcpy(ctx->bootImagePath, "/boot.img");
        ctx->bootImageSize = size;
    }

    // Builds the leading structures and reads them whole, as the recording
    // streams them: 1, or 0 when that fails.
    int BuildLeading() {
        leading = imagetest::LeadingBytes(ctx);
        return leading.empty() ? 0 : 1;
    }
    const uint8_t* Sector(uint32_t s) const { return leading.data() + s * kSectorSize; }

    ImageContext* ctx = nullptr;
    std::vector<uint8_t> leading;  // the last BuildLeading's
};

constexpr auto Le16 = kv::os::GetLe16;
constexpr auto Le32 = kv::os::GetLe32;
constexpr auto Be16 = kv::os::GetBe16;
constexpr auto Be32 = kv::os::GetBe32;

// A both-endian 32-bit field's value; fails the test when its halves disagree.
inline uint32_t Both32(const uint8_t* p) {
    EXPECT_EQ(Le32(p), Be32(p + 4)) << "both-endian halves disagree";
    return Le32(p);
}

}  // namespace layouttest
