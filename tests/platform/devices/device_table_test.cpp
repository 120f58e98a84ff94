// The device table: configuration, drive letters, device paths, the scan of
// Linux optical devices.
#include <unistd.h>

#include <fstream>

#include "platform/kernel/Library.h"
#include "tests/platform/devices/RecorderFixture.h"

namespace {

using namespace kv::dev;

// Letters come in table order, so one string comparison checks which drives exist, how many, and
// in what order.
std::string Letters() {
    std::string s;
    for (const auto& e : Devices()) s += e.letter;
    return s;
}

TEST(DeviceTable, WithNothingConfiguredThereIsOneBlankDvdPlusRwOnV) {
    kvtest::IsolatedHome home;
    kvtest::EnvGuard env("KORVATH_VRECORDERS", nullptr);
    kvtest::TempDir cfg;
    kvtest::EnvGuard config("XDG_CONFIG_HOME", cfg.path().c_str());
    // No line here names a drive, so the default recorder is expected; linux-devices off keeps the
    // host's real drives out of the result.
    cfg.Write("korvath/recorders.conf", "# no recorders here\nlinux-devices off\n");
    EXPECT_EQ(Letters(), "V");
    DeviceEntry v;
    ASSERT_TRUE(FindDevice('v', &v));
    EXPECT_TRUE(v.isVirtual);
    // The suffix is exactly 14 characters; for a shorter path size() - 14 would wrap round and
    // substr would throw.
    EXPECT_EQ(v.path.substr(v.path.size() - 14), "/korvath/v.img");
    EXPECT_EQ(access(v.path.c_str(), F_OK), 0);
    EXPECT_EQ(v.recorder->Disc().kind, MediumKind::DvdPlusRw);
    EXPECT_TRUE(v.recorder->Disc().blank());
    // These are the values of Windows GetDriveType: 5 is a CD-ROM drive, 1 a root that does not
    // exist.
    EXPECT_EQ(GetDriveTypeOfLetter('V'), 5u);
    EXPECT_EQ(GetDriveTypeOfLetter('C'), 1u);
    EXPECT_EQ(DeviceTableProblems(), "");
}

TEST(DeviceTable, EnvironmentLinesComeFirstThenTheFile) {
    kvtest::IsolatedHome home;
    kvtest::TempDir dir;
    kvtest::TempDir cfg;
    kvtest::EnvGuard config("XDG_CONFIG_HOME", cfg.path().c_str());
    // The space and the semicolon must not split the quoted name, and the # after the closing
    // quote starts a comment.
    std::string conf =
        "W dvd-r \"" + dir.path() + "/with space;semi.img\"   # a quoted file name\n";
    // While the environment names E, this E is a duplicate; 1 is no letter, and F and G fail on
    // their kind and option. One bad option drops the whole line, so G is missing from the table.
    conf +=
        "E cd-rw\n"
        "linux-devices off\n"
        "1 cd-r\n"
        "F blu-ray\n"
        "G cd-r frobnicate\n";
    cfg.Write("korvath/recorders.conf", conf);
    kvtest::EnvGuard env("KORVATH_VRECORDERS", "E dvd+r; K dvd-ram noaddress");
    EXPECT_EQ(Letters(), "EKW") << DeviceTableProblems();
    DeviceEntry e, w, k;
    ASSERT_TRUE(FindDevice('E', &e));
    EXPECT_EQ(e.recorder->Disc().kind, MediumKind::DvdPlusR) << "the environment wins";
    ASSERT_TRUE(FindDevice('W', &w));
    EXPECT_EQ(w.path, dir.path() + "/with space;semi.img");
    ASSERT_TRUE(FindDevice('K', &k));
    EXPECT_FALSE(k.hasAddress);
    std::string problems = DeviceTableProblems();
    for (const char* why : {"configured twice", "not a drive letter",
                            "unknown medium kind 'blu-ray'", "bad option 'frobnicate'"}) {
        EXPECT_NE(problems.find(why), std::string::npos) << why << " in\n" << problems;
    }
    // Changing the configuration rebuilds the table: the file's own E now, whose
    // backing file still holds the disc put in before; the state file decides.
    kvtest::EnvGuard none("KORVATH_VRECORDERS", "none");
    // The value none takes away the environment's recorders, but the file is still read: W and E
    // appear in file order.
    EXPECT_EQ(Letters(), "WE");
    ASSERT_TRUE(FindDevice('E', &e));
    EXPECT_EQ(e.recorder->Disc().kind, MediumKind::DvdPlusR);
}

// A NUL byte or a very long word in the file: every bad line is still
// reported, in a message that prints whole and stays short.
TEST(DeviceTable, EveryBadLineIsReportedWhateverBytesItHolds) {
    kvtest::IsolatedHome home;
    kvtest::EnvGuard env("KORVATH_VRECORDERS", nullptr);
    std::string conf = "linux-devices off\nQ\x01\x7F cd-r\nW cd-r fr";
    // Appended by itself, because a NUL inside a literal would end its conversion to std::string
    // there.
    conf += '\0';
    conf += "bnicate\nX " + std::string(5000, 'k') + "\nY cd-r\nZ dvd-r also-bad\n";
    kvtest::TempDir cfg;
    kvtest::EnvGuard config("XDG_CONFIG_HOME", cfg.path().c_str());
    cfg.Write("korvath/recorders.conf", conf);
    EXPECT_EQ(Letters(), "Y");
    const std::string problems = DeviceTableProblems();
    EXPECT_EQ(problems.find('\0'), std::string::npos);
    for (const char* why : {"recorders.conf:2: 'Q\\x01\\x7F' is not a drive letter",
                            "recorders.conf:3: bad option 'fr\\x00bnicate'",
                            "recorders.conf:4: unknown medium kind 'kkkkk",
                            "recorders.conf:6: bad option 'also-bad'"}) {
        EXPECT_NE(problems.find(why), std::string::npos) << why << " in\n" << problems;
    }
    // Four messages stay below 600 bytes only if the 5000-character word is cut.
    EXPECT_LT(problems.size(), 600u) << problems;
}

// The table follows edits of the file it reads, also where XDG_CONFIG_HOME is
// ignored for being relative and the file lies below ~/.config.
TEST(DeviceTable, AnEditedConfigurationFileRebuildsTheTable) {
    kvtest::IsolatedHome home;
    kvtest::EnvGuard env("KORVATH_VRECORDERS", nullptr);
    kvtest::EnvGuard config("XDG_CONFIG_HOME", "relative/config");
    const std::string conf = home.path() + "/.config/korvath/recorders.conf";
    auto write = [&](const std::string& text) { std::ofstream(conf, std::ios::trunc) << text; };
    // An ofstream creates no folders and its failure to open would go unnoticed in the lambda, so
    // the folder must exist before the first write.
    ASSERT_FALSE(kv::os::UserConfigFolder().empty());
    write("W cd-r\nlinux-devices off\n");
    EXPECT_EQ(Letters(), "W") << DeviceTableProblems();
    // Both writes may get the same timestamp, but the sizes differ: 25 bytes before, 34 now.
    write("X dvd-r\nY cd-rw\nlinux-devices off\n");
    EXPECT_EQ(Letters(), "XY") << DeviceTableProblems();
}

TEST(DeviceTable, NoneMeansNoRecorderAndNoLetterOpens) {
    kvtest::IsolatedHome home;
    kvtest::EnvGuard env("KORVATH_VRECORDERS", "none; linux-devices off");
    EXPECT_TRUE(Devices().empty());
    for (char c = 'C'; c <= 'Z'; ++c) EXPECT_EQ(GetDriveTypeOfLetter(c), 1u);
    uint32_t err = 0;
    EXPECT_EQ(OpenDevice("\\\\.\\V:", &err), nullptr);
    EXPECT_EQ(err, 2u);
}

TEST(DeviceTable, DrivePathsAndRoots) {
    kvtest::IsolatedHome home;
    kvtest::EnvGuard env("KORVATH_VRECORDERS", "V cd-r; linux-devices off");
    // A root is a letter of either case, a colon and at most one slash of either kind. "V" and
    // "V:x" give 1 although drive V exists; "W:" is well formed but has no drive.
    struct {
        const char* root;
        uint32_t type;
    } roots[] = {{"V:", 5},  {"v:", 5}, {"V:\\", 5}, {"V:/", 5}, {"V", 1},
                 {"V:x", 1}, {"W:", 1}, {"", 1},     {"1:", 1}};
    for (const auto& r : roots) EXPECT_EQ(GetDriveTypeOfRoot(r.root), r.type) << r.root;
    EXPECT_EQ(GetDriveTypeOfRoot(nullptr), 1u);

    // Six characters and the terminating NUL.
    char path[7];
    DevicePathOf('V', path);
    EXPECT_STREQ(path, "\\\\.\\V:");
    // Device paths are stricter than roots: a trailing backslash or forward slashes give 87
    // (ERROR_INVALID_PARAMETER), while a well-formed path without a drive gives 2
    // (ERROR_FILE_NOT_FOUND).
    struct {
        const char* path;
        uint32_t error;
    } paths[] = {
        {"\\\\.\\v:", 0}, {"V:", 87}, {"\\\\.\\V:\\", 87}, {"//./V:", 87}, {"\\\\.\\W:", 2}};
    for (const auto& p : paths) {
        // Starts at a value no case expects, so a success that fails to store 0 is noticed too.
        uint32_t err = 99;
        DeviceHandle* h = OpenDevice(p.path, &err);
        EXPECT_EQ(err, p.error) << p.path;
        EXPECT_EQ(h != nullptr, p.error == 0) << p.path;
        CloseDevice(h);
    }
    EXPECT_EQ(OpenDevice(nullptr), nullptr);
    EXPECT_FALSE(CloseDevice(nullptr));
    PassThroughRequest r{};
    EXPECT_EQ(SendPassThrough(nullptr, &r), 6u);
}

TEST(DeviceTable, LinuxScanFindsOnlyExistingDevicesAndNoneWithoutError) {
    kvtest::TempDir dev;
    EXPECT_TRUE(ScanOpticalDevices(dev.path()).empty());
    EXPECT_TRUE(ScanOpticalDevices(dev.path() + "/missing").empty());
    // Device nodes stand in as links to /dev/null; files and sr24 do not count.
    ASSERT_EQ(symlink("/dev/null", (dev / "sr3").c_str()), 0);
    // Linked after sr3, yet expected first: the result is ordered by device number, not by
    // creation.
    ASSERT_EQ(symlink("/dev/null", (dev / "sr0").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dev / "sr24").c_str()), 0);
    dev.Write("sr1", "not a device");
    auto found = ScanOpticalDevices(dev.path());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], dev / "sr0");
    EXPECT_EQ(found[1], dev / "sr3");
}

}  // namespace
