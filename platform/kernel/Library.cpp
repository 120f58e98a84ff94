// Dynamic loading by DLL name, the program's folder and the user's XDG folders.
#include "platform/kernel/Library.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

// Where an installation keeps the private companions, relative to the folder
// of the programs; the build sets them from its install layout.
#ifndef KORVATH_BIN_TO_LIBEXECDIR
#define KORVATH_BIN_TO_LIBEXECDIR "../libexec/korvath"
#endif
#ifndef KORVATH_BIN_TO_PRIVATE_LIBDIR
#define KORVATH_BIN_TO_PRIVATE_LIBDIR "../lib/korvath"
#endif

namespace kv::os {

std::string LibraryFileName(const char* dllName) {
    if (!dllName) return {};
    std::string base(dllName);
    for (char& c : base) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0) {
        base.resize(base.size() - 4);
    }
    if (base.empty()) return {};
    return "lib" + base + ".so";
}

namespace {

// The first of: beside the running program (a build folder, or a copy of the
// programs kept together), then the installed private folder, which lies at
// the same place relative to the program in every prefix.
std::string FindCompanion(const std::string& file, const char* installedFolder, int accessMode) {
    std::string folder = ProgramFolder();
    if (folder.empty()) return {};
    for (const std::string& dir : {folder, folder + "/" + installedFolder}) {
        std::string path = dir + "/" + file;
        if (access(path.c_str(), accessMode) == 0) return path;
    }
    return {};
}

}  // namespace

void* LoadLibraryByName(const char* dllName) {
    std::string file = LibraryFileName(dllName);
    // A bare name only: a path would let dlopen look in the working folder.
    if (file.empty() || file.find('/') != std::string::npos) return nullptr;
    std::string local = FindCompanion(file, KORVATH_BIN_TO_PRIVATE_LIBDIR, F_OK);
    if (!local.empty()) {
        if (void* h = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string CompanionProgram(const char* name) {
    if (!name || !*name || std::strchr(name, '/')) return {};
    return FindCompanion(name, KORVATH_BIN_TO_LIBEXECDIR, X_OK);
}

std::string CompanionFolders() {
    std::string folder = ProgramFolder();
    return folder + ", " + folder + "/" + KORVATH_BIN_TO_LIBEXECDIR;
}

void* LibrarySymbol(void* lib, const char* name) {
    if (!lib || !name) return nullptr;
    return dlsym(lib, name);
}

void FreeLibraryHandle(void* lib) {
    if (lib) dlclose(lib);
}

std::string ProgramFolder() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<size_t>(n));
            size_t slash = path.rfind('/');
            if (slash == std::string::npos) return {};
            if (slash == 0) return "/";
            return path.substr(0, slash);
        }
        buf.resize(buf.size() * 2);
    }
}

namespace {

std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd pw;
    struct passwd* res = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir &&
        res->pw_dir[0] == '/') {
        return res->pw_dir;
    }
    return {};
}

// mkdir -p; the folders it makes get mode 0700.
bool MakeFolders(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    size_t pos = 1;
    for (;;) {
        size_t slash = path.find('/', pos);
        std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// $VAR/korvath when VAR holds an absolute path (the XDG rules ignore relative
// ones), else ~/fallback/korvath; empty without a home folder.
std::string XdgPath(const char* var, const char* fallback) {
    std::string base;
    const char* v = getenv(var);
    if (v && v[0] == '/') {
        base = v;
    } else {
        std::string home = HomeFolder();
        if (home.empty()) return {};
        if (home.back() != '/') home += '/';
        base = home + fallback;
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return (base == "/" ? "" : base) + "/korvath";
}

// The same, created on demand.
std::string XdgFolder(const char* var, const char* fallback) {
    std::string folder = XdgPath(var, fallback);
    return MakeFolders(folder) ? folder : std::string();
}

}  // namespace

std::string UserStateFolder() {
    return XdgFolder("XDG_STATE_HOME", ".local/state");
}
std::string UserDataFolder() {
    return XdgFolder("XDG_DATA_HOME", ".local/share");
}
std::string UserConfigFolder() {
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}
std::string UserConfigFolderPath() {
    return XdgPath("XDG_CONFIG_HOME", ".config");
}

}  // namespace kv::os
