// The layout sizes each directory's records with EntryLength and the writer
// fills them with Entry: the two must agree on every length, serial number and
// continuation area, or the directories would not fit the sectors they were
// given.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/image/IsoRecords.h"
#include "engine/image/RockRidge.h"
#include "tests/engine/image/LayoutFixture.h"

namespace {

using layouttest::ImageLayout;

class RockRidgeTreeLengths : public ImageLayout {};

TEST_F(RockRidgeTreeLengths, EntryLengthAgreesWithTheEntriesWritten) {
    ASSERT_EQ(SetRockRidge(ctx, 1), 1);
    ResetCompilation(ctx, 1);  // long names: the ISO 9660 identifier leaves less room
    Folder(u"\\", u"docs");
    const std::u16string longName = std::u16string(200, u'n') + u".txt";
    // Entries that would fit an empty record, but not beside this identifier.
    const std::u16string middling = std::u16string(100, u'm') + u".txt";
    const std::u16string widest = std::u16string(85, u'\u4e2d');  // 255 bytes of UTF-8
    const std::u16string accented = u"r\u00e9sum\u00e9 \u00e0 lire.txt";
    for (const std::u16string& name :
         {std::u16string(u"a.txt"), longName, middling, widest, accented, std::u16string(u"x")}) {
        File(u"\\", name, 10);
        File(u"\\docs", name, 0);
    }
    File(u"\\", u"big.iso", 5'000'000'000ull);  // two extents, two records
    DirNode* root = ctx->root;
    for (const std::string& text : {std::string("../docs/a.txt"), std::string(1000, 'l')}) {
        kv::os::FindDataW link =
            imagetest::Record(text.size() < 100 ? u"short-link" : u"long-link", 0);
        ASSERT_NE(AddLinkNode(ctx, root, link, text, nullptr), nullptr);
    }

    // One tree walked as the layout walks, one as the writer does.
    RockRidgeTree sized(ctx), written(ctx);
    SystemUse su;
    uint32_t records = 0;
    for (const DirNode* d : ctx->dirs) {
        for (const FileNode* e = d->children; e; e = e->next) {
            const uint32_t base = IsoEntryRecordLength(nullptr, e, false);
            for (uint32_t k = 0; k < IsoEntryRecordCount(e); ++k, ++records) {
                const uint32_t length = sized.EntryLength(e, base, k == 0);
                written.Entry(e, base, k == 0, &su);
                EXPECT_EQ(length, su.length) << kv::os::WideToUtf8(e->NameW()) << " record " << k;
            }
        }
    }
    EXPECT_EQ(records, 17u);
    EXPECT_EQ(sized.AreaSectors(), written.AreaSectors());
    EXPECT_GT(written.AreaSectors(), 0u);  // the long names and the long link need areas
    // The next file gets the same serial number from both.
    SystemUse a, b;
    const FileNode* first = ctx->root->children;
    while (first->directory) first = first->next;
    sized.Entry(first, 40, true, &a);
    written.Entry(first, 40, true, &b);
    ASSERT_EQ(a.length, b.length);
    EXPECT_EQ(std::memcmp(a.bytes, b.bytes, a.length), 0);
}

// The access and attribute-change times of each file, when files of several
// times alternate (the tree keeps the last dates it made).
TEST_F(RockRidgeTreeLengths, EachFileGetsItsOwnTimes) {
    ASSERT_EQ(SetRockRidge(ctx, 1), 1);
    const uint64_t base = kv::os::UnixToFileTime(1700000000, 0);
    const uint64_t second = kv::os::kTicksPerSecond;
    // access, change: seconds apart, the same second, back to earlier ones.
    const std::pair<uint64_t, uint64_t> times[] = {
        {base, base + 86400 * second},     {base + second, base + second},
        {base + 7, base + 86400 * second}, {base + 3 * second + 9, base},
        {base + 86400 * second, base + 5}, {base + second / 2, base + second * 61},
    };
    std::vector<FileNode*> files;
    for (size_t i = 0; i < std::size(times); ++i) {
        FileNode* f = File(u"\\", u"f" + std::u16string(1, char16_t(u'a' + i)), 1);
        kv::os::PosixStatus st;
        st.mode = 0100640;
        st.accessTime = times[i].first;
        st.changeTime = times[i].second;
        ctx->posix.Set(f, st);
        files.push_back(f);
    }
    RockRidgeTree tree(ctx);
    auto utc = [](uint64_t t) {
        std::array<uint8_t, 7> d;
        IsoRecordingDate(kv::os::FileTimeToCalendar(t), 0, d.data());
        return d;
    };
    for (size_t i = 0; i < files.size(); ++i) {
        SystemUse su;
        tree.Entry(files[i], 40, true, &su);
        const uint8_t* tf = nullptr;
        for (uint32_t at = 0; at + 4 <= su.length && su.bytes[at + 2]; at += su.bytes[at + 2])
            if (su.bytes[at] == 'T' && su.bytes[at + 1] == 'F') tf = su.bytes + at;
        ASSERT_NE(tf, nullptr) << i;
        std::array<uint8_t, 7> access, change;
        std::memcpy(access.data(), tf + susp::kTfStamps + 7, 7);
        std::memcpy(change.data(), tf + susp::kTfStamps + 14, 7);
        EXPECT_EQ(access, utc(times[i].first)) << "file " << i;
        EXPECT_EQ(change, utc(times[i].second)) << "file " << i;
    }
}

}  // namespace
