#include "engine/image/NamePool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Thousands of pieces of every shape (odd and even 8-bit parts, empty ones, one
// larger than a block) fill several blocks: each keeps its bytes, and none
// overlaps another.
TEST(NamePool, PiecesKeepTheirBytesAcrossBlocks) {
    NamePool pool;
    struct Kept {
        const char16_t* at;
        std::u16string wide;
        std::string narrow;
    };
    std::vector<Kept> kept;
    for (int i = 0; i < 6000; ++i) {
        Kept k{nullptr, std::u16string(i % 41, char16_t(u'a' + i % 26)),
               std::string(i % 7, char('A' + i % 26))};
        k.at = pool.Store(k.wide, k.narrow);
        ASSERT_NE(k.at, nullptr) << i;
        kept.push_back(k);
    }
    const std::u16string path(100000, u'p');
    const char16_t* big = pool.StoreTerminated(path);
    const char16_t* after = pool.StoreTerminated(u"/after/");
    ASSERT_TRUE(big && after);

    for (const Kept& k : kept) {
        ASSERT_EQ(std::u16string_view(k.at, k.wide.size()), k.wide);
        const char* narrow = reinterpret_cast<const char*>(k.at + k.wide.size());
        ASSERT_EQ(std::string_view(narrow, k.narrow.size()), k.narrow);
    }
    EXPECT_EQ(std::u16string(big), path);
    EXPECT_EQ(std::u16string(after), u"/after/");

    // Emptied, the pool serves again.
    pool.Clear();
    const char16_t* again = pool.Store(u"x", "X");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[0], u'x');
}

}  // namespace
