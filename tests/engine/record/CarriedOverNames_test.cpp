// The ISO 9660 names of files an appended session carries over, judged by
// readers that see only the ISO 9660 tree: many files whose long names begin
// alike, names outside ASCII, folders of alike names, and new files whose short
// names meet the carried-over ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/drive/DriveList.h"
#include "tests/engine/drive/VirtualDrives.h"
#include "tests/engine/record/RecordFixture.h"
#include "tests/support/TestSupport.h"

namespace {

struct Medium {
    const char* kind;
    bool overwritable;  // shows its newest session at the disc's start
};

class CarriedOverNames : public kvtest::OnVirtualDisc<Medium> {
protected:
    // Judges the session at `session` against the folder `want`: its Joliet
    // tree by name, and its ISO 9660 tree alone (unique, valid identifiers and
    // the expected contents); from the disc's start as well on overwritable media.
    void Judge(const std::string& want, uint32_t session, const std::string& what) {
        std::vector<std::vector<std::string>> runs = {
            {"--readers", "xorriso", "--session", std::to_string(session)},
            {"--no-joliet", "--iso-names", "--readers", "isoinfo,xorriso", "--session",
             std::to_string(session)}};
        if (GetParam().overwritable) {
            runs.push_back({"--readers", "pycdlib,xorriso,7z,bsdtar"});
            runs.push_back({"--no-joliet", "--iso-names", "--readers", "isoinfo,pycdlib,xorriso"});
        }
        for (std::vector<std::string> args : runs) {
            args.insert(args.begin(), {"/usr/bin/python3", kvtest::Judge(), backing_, want});
            const kvtest::RunResult r = kvtest::Run(args);
            EXPECT_EQ(r.status, 0) << what << " " << args[4] << " " << args[5] << "\n" << r.out;
        }
    }
};

TEST_P(CarriedOverNames, EveryIso9660DirectoryKeepsItsIdentifiersApart) {
    // Session 1: 150 photographs whose names share their first 12 characters,
    // names outside ASCII, two folders whose names begin alike.
    for (const std::string dir : {"one", "all"}) {
        for (int i = 1; i <= 150; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/photos/photograph %03d.jpg", i);
            tmp_.Write(dir + name, "photo " + std::to_string(i));
        }
        tmp_.Write(dir + "/caf\xC3\xA9.txt", "coffee");
        tmp_.Write(dir + "/na\xC3\xAFve r\xC3\xA9sum\xC3\xA9.txt", "cv");
        tmp_.Write(dir +
                       "/\xC3\x9C"
                       "bergr\xC3\xB6\xC3\x9F"
                       "e.dat",
                   "big");
        tmp_.Write(dir + "/holiday pictures 2024/beach.jpg", "2024");
        tmp_.Write(dir + "/holiday pictures 2025/beach.jpg", "2025");
        tmp_.Write(dir + "/readme.txt", "read me");
    }
    const uint32_t first = kvtest::BurnFolderSession(rec_, tmp_ / "one", false, 0);
    Judge(tmp_ / "all", first, "session 1");

    // Session 2 carries them over, replaces one photograph, and adds files
    // whose own short names (made in the folder they come from) are those of
    // carried-over files.
    for (const std::string dir : {"two", "all"}) {
        tmp_.Write(dir + "/photos/photograph 007.jpg", "photo 7, taken again");
        tmp_.Write(dir + "/photos/photograph extra.jpg", "an extra one");
        tmp_.Write(dir + "/cafe and more.txt", "more coffee");
        tmp_.Write(dir + "/holiday pictures 2026/beach.jpg", "2026");
    }
    const uint32_t second = kvtest::BurnFolderSession(rec_, tmp_ / "two", true, 0);
    ASSERT_GT(second, first);
    Judge(tmp_ / "all", second, "session 2");

    // Session 3 carries over a session that was itself appended.
    tmp_.Write("three/photos/photograph 151.jpg", "photo 151");
    tmp_.Write("all/photos/photograph 151.jpg", "photo 151");
    const uint32_t third = kvtest::BurnFolderSession(rec_, tmp_ / "three", true, 0);
    ASSERT_GT(third, second);
    Judge(tmp_ / "all", third, "session 3");
}

INSTANTIATE_TEST_SUITE_P(Media, CarriedOverNames,
                         ::testing::Values(Medium{"cd-r", false}, Medium{"dvd+rw", true}),
                         [](const auto& info) {
                             return std::string(info.param.overwritable ? "dvdplusrw" : "cd_r");
                         });

}  // namespace
