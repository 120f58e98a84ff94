// Opening a web address in the user's browser, without a shell: xdg-open with
// the address as its one argument; when that fails, the desktop entry that is
// registered for web pages (text/html), started from its Exec line.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SkinControl/HyperLink.h"

extern char** environ;

namespace {

constexpr int kOpened = 33;           // above 32: success
constexpr int kFileNotFound = 2;      // the launcher is missing
constexpr int kBadAssociation = 27;   // not a web address
constexpr int kNoAssociation = 31;    // nothing opens web pages

bool IsWebAddress(const std::string& a) {
    auto starts = [&](const char* p) {
        const std::string prefix(p);
        if (a.size() <= prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

// Starts argv; the process id, or -errno when it could not be started.
pid_t Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    return rc == 0 ? pid : -rc;
}

// Reaps the process in the background: a browser may run for hours.
void Detach(pid_t pid) {
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The exit status of a launcher, waiting a few seconds at most; a launcher
// that is still running then has started the browser in its place.
int WaitBriefly(pid_t pid) {
    auto status = std::make_shared<std::promise<int>>();
    std::future<int> done = status->get_future();
    std::thread([pid, status] {
        int s = 0;
        while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
        }
        status->set_value(WIFEXITED(s) ? WEXITSTATUS(s) : -1);
    }).detach();
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return 0;
    return done.get();
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::vector<std::string> SplitDirs(const std::string& list) {
    std::vector<std::string> dirs;
    std::stringstream in(list);
    for (std::string d; std::getline(in, d, ':');)
        if (!d.empty()) dirs.push_back(d);
    return dirs;
}

// The value of `key` in `[group]` of a desktop-entry style file.
std::string ReadKey(const std::string& path, const std::string& group, const std::string& key) {
    std::ifstream in(path);
    bool inGroup = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[" + group + "]";
            continue;
        }
        if (!inGroup || line.compare(0, key.size(), key) != 0) continue;
        size_t i = key.size();
        while (i < line.size() && line[i] == ' ') ++i;
        if (i < line.size() && line[i] == '=') {
            ++i;
            while (i < line.size() && line[i] == ' ') ++i;
            return line.substr(i);
        }
    }
    return {};
}

// The desktop entry registered as the default for web pages, or "".
std::string WebPageEntry() {
    const std::string home = EnvOr("HOME", "/");
    const std::string configHome = EnvOr("XDG_CONFIG_HOME", home + "/.config");
    const std::string dataHome = EnvOr("XDG_DATA_HOME", home + "/.local/share");
    std::vector<std::string> appDirs{dataHome + "/applications"};
    for (const std::string& d : SplitDirs(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
        appDirs.push_back(d + "/applications");
    std::vector<std::string> lists{configHome + "/mimeapps.list"};
    for (const std::string& d : SplitDirs(EnvOr("XDG_CONFIG_DIRS", "/etc/xdg")))
        lists.push_back(d + "/mimeapps.list");
    for (const std::string& d : appDirs) lists.push_back(d + "/mimeapps.list");
    for (const std::string& d : appDirs) lists.push_back(d + "/defaults.list");
    for (const std::string& list : lists) {
        std::stringstream ids(ReadKey(list, "Default Applications", "text/html"));
        for (std::string id; std::getline(ids, id, ';');) {
            if (id.empty() || id.find('/') != std::string::npos) continue;
            for (const std::string& d : appDirs)
                if (access((d + "/" + id).c_str(), R_OK) == 0) return d + "/" + id;
        }
    }
    return {};
}

// The Exec line split into its arguments, the address in place of the
// field code of a URL or file (or appended when there is none).
std::vector<std::string> ExecArguments(const std::string& exec, const std::string& address) {
    std::vector<std::string> args;
    std::string word;
    bool inWord = false, quoted = false, placed = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                word += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) args.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            inWord = true;
            if (code == '%') {
                word += '%';
            } else if (std::string("uUfF").find(code) != std::string::npos && !placed) {
                word += address;
                placed = true;
            }
            // Other field codes (icon, name, location) stand for nothing here.
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord && !word.empty()) args.push_back(word);
    if (!placed) args.push_back(address);
    return args;
}

int OpenWithWebPageEntry(const std::string& address, int otherwise) {
    const std::string entry = WebPageEntry();
    if (entry.empty()) return otherwise;
    const std::string exec = ReadKey(entry, "Desktop Entry", "Exec");
    if (exec.empty()) return otherwise;
    const pid_t pid = Start(ExecArguments(exec, address));
    if (pid < 0) return otherwise;
    Detach(pid);
    return kOpened;
}

}  // namespace

int CHyperLink::OpenLink(const std::string& address) {
    if (!IsWebAddress(address)) return kBadAssociation;
    const pid_t pid = Start({"xdg-open", address});
    if (pid < 0) return OpenWithWebPageEntry(address, kFileNotFound);
    switch (WaitBriefly(pid)) {
        case 0:
            return kOpened;
        case 1:
            return kBadAssociation;
        case 2:
            return kFileNotFound;
        default:
            // No tool or no handler for web pages.
            return OpenWithWebPageEntry(address, kNoAssociation);
    }
}
