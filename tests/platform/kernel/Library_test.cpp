/*
 * Checks how DLL names become shared library names, how libraries are loaded and their symbols
 * found, and where the program's and the user's folders lie. Failures here are quiet: a library
 * that cannot be loaded gives null and a folder that cannot be made gives an empty string. The
 * folder tests change environment variables through guards, since the functions follow the
 * environment at the time of each call.
 */
#include "platform/kernel/Library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

using namespace kv::os;

namespace {

TEST(Library, FileNameOfDllName) {
    // The name is put in lower case, a trailing ".dll" is dropped, and "lib" and ".so" are put
    // around the rest. ".DLL" keeps its text because nothing would be left in front of it.
    const std::pair<const char*, const char*> cases[] = {
        {"WNASPI32.DLL", "libwnaspi32.so"},
        {"wnaspi32.dll", "libwnaspi32.so"},
        {"Foo.Dll", "libfoo.so"},
        {"bar", "libbar.so"},
        {".DLL", "lib.dll.so"},
        {"", ""},
    };
    for (auto [dll, so] : cases) EXPECT_EQ(LibraryFileName(dll), so) << dll;
    EXPECT_EQ(LibraryFileName(nullptr), "");
}

TEST(Library, LoadsFromTheLibraryPathAndFindsEntryPoints) {
    // libanl.so ships with the C library's development files.
    void* lib = LoadLibraryByName("ANL.DLL");
    if (!lib) GTEST_SKIP() << "libanl.so is not installed";
    EXPECT_NE(LibrarySymbol(lib, "getaddrinfo_a"), nullptr);
    EXPECT_EQ(LibrarySymbol(lib, "NoSuchEntryPoint"), nullptr);
    FreeLibraryHandle(lib);
}

TEST(Library, MissingOrPathLikeNamesLoadNothing) {
    EXPECT_EQ(LoadLibraryByName("NOSUCHLIBRARY.DLL"), nullptr);
    // A name with a path in it is refused, so a library is found by its plain name only.
    EXPECT_EQ(LoadLibraryByName("../ANL.DLL"), nullptr);
    EXPECT_EQ(LoadLibraryByName(""), nullptr);
    EXPECT_EQ(LoadLibraryByName(nullptr), nullptr);
    EXPECT_EQ(LibrarySymbol(nullptr, "x"), nullptr);
    // Passing null must do nothing, so callers can release without checking whether the load
    // worked.
    FreeLibraryHandle(nullptr);
}

TEST(Library, ProgramFolderHoldsThisProgram) {
    std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    // Ties the test to its build: the executable has to be named kernel_tests.
    EXPECT_EQ(access((folder + "/kernel_tests").c_str(), X_OK), 0) << folder;
}

struct FolderCase {
    std::string (*get)();
    const char* var;
    const char* fallback;
};

TEST(Library, UserFoldersFollowXdgAndAreOwnerOnly) {
    const FolderCase cases[] = {
        {UserStateFolder, "XDG_STATE_HOME", ".local/state"},
        {UserDataFolder, "XDG_DATA_HOME", ".local/share"},
        {UserConfigFolder, "XDG_CONFIG_HOME", ".config"},
    };
    for (const FolderCase& c : cases) {
        // Each case gets a fresh home, so a folder made for one variable cannot help the next.
        kvtest::IsolatedHome home;
        std::string xdg = home.path() + "/xdg/deep";
        {
            kvtest::EnvGuard var(c.var, xdg.c_str());
            EXPECT_EQ(c.get(), xdg + "/korvath") << c.var;
            struct stat st;
            ASSERT_EQ(stat((xdg + "/korvath").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            ASSERT_EQ(stat(xdg.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);  // made on the way
        }
        kvtest::EnvGuard homeVar("HOME", home.path().c_str());
        // An unset variable and a relative path are treated alike: both fall back to the default
        // below HOME.
        for (const char* unset : {static_cast<const char*>(nullptr), "relative/path"}) {
            kvtest::EnvGuard var(c.var, unset);
            EXPECT_EQ(c.get(), home.path() + "/" + c.fallback + "/korvath") << c.var;
        }
        // Folders cannot be created under /proc, even by root, so this fails for any user.
        kvtest::EnvGuard bad(c.var, "/proc/korvath-cannot-exist");
        EXPECT_EQ(c.get(), "") << c.var;
    }
}

TEST(Library, ConfigFolderPathNamesTheFolderWithoutMakingIt) {
    kvtest::IsolatedHome home;
    std::string xdg = home.path() + "/xdg";
    {
        kvtest::EnvGuard var("XDG_CONFIG_HOME", xdg.c_str());
        EXPECT_EQ(UserConfigFolderPath(), xdg + "/korvath");
        EXPECT_NE(access(xdg.c_str(), F_OK), 0) << "nothing made";
        // UserConfigFolder does create the folder, and must return the very path that was only
        // named before.
        EXPECT_EQ(UserConfigFolder(), UserConfigFolderPath());
    }
    kvtest::EnvGuard var("XDG_CONFIG_HOME", "relative/path");
    EXPECT_EQ(UserConfigFolderPath(), home.path() + "/.config/korvath");
}

}  // namespace
