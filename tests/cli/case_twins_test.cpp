// The record of names put into each compilation folder, which names letter-case
// twins before the compilation merges them.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "cli/CaseTwins.h"

namespace {

using kvcli::CaseTwins;

struct Case {
    const char* what;
    const char* firstFolder;
    const char* firstName;
    const char* folder;
    const char* name;
    const char* twin;  // what Add returns for the second name; nullptr: nothing
};

TEST(CaseTwins, NamesTheEarlierNameThatDiffersOnlyInCase) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const Case cases[] = {
        {"the same name again", "\\", "Notes.txt", "\\", "Notes.txt", nullptr},
        {"a twin in the same folder", "\\", "Notes.txt", "\\", "notes.txt", "Notes.txt"},
        {"a twin in another folder", "\\a", "Notes.txt", "\\b", "notes.txt", nullptr},
        {"folders are compared without case", "\\Photos", "IMG.jpg", "\\PHOTOS", "img.JPG",
         "IMG.jpg"},
        {"letters beyond ASCII", "\\", "Café.txt", "\\", "CAFÉ.TXT", "Café.txt"},
        {"different names", "\\", "a.txt", "\\", "b.txt", nullptr},
        {"a name and its folder's name", "\\", "x", "\\x", "X", nullptr},
    };
    for (const Case& c : cases) {
        CaseTwins twins;
        EXPECT_FALSE(twins.Add(c.firstFolder, c.firstName)) << c.what;
        const auto twin = twins.Add(c.folder, c.name);
        if (c.twin)
            EXPECT_EQ(twin.value_or("(none)"), c.twin) << c.what;
        else
            EXPECT_FALSE(twin) << c.what << ": " << *twin;
    }
}

// The table grows many times over; every name stays findable and no two
// different names are taken for twins.
TEST(CaseTwins, HoldsAMillionNamesWithoutConfusingThem) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    CaseTwins twins;
    const int folders = 50'000, perFolder = 20;
    auto folder = [](int f) { return "\\album_" + std::to_string(f); };
    auto name = [](int f, int i) { return "photo_" + std::to_string(f * 20 + i) + ".jpg"; };
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < perFolder; ++i)
            ASSERT_FALSE(twins.Add(folder(f), name(f, i))) << folder(f) << "\\" << name(f, i);
    for (int f = 0; f < folders; f += 997) {
        EXPECT_FALSE(twins.Add(folder(f), name(f, 3)));
        EXPECT_EQ(twins.Add(folder(f), "PHOTO_" + std::to_string(f * 20 + 3) + ".JPG"), name(f, 3));
    }
}

}  // namespace
