/*
 * Gives tests scratch folders, patterned files, temporary environment changes and child programs.
 * The guard classes do their work in the constructor and undo it in the destructor, so cleanup
 * follows scope. Program runs all go through Spawn, which joins both output streams in one pipe;
 * Run drains that pipe and collects the exit status, and the image helpers only build argument
 * lists for it.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kvtest {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvath-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy. An
    // empty TMPDIR counts as unset.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make read-only folders writable again so that they can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Links are skipped because changing permissions follows them and could alter a folder
        // outside. A folder is opened up before the iterator steps into it.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::MakeDir(const std::string& rel) const {
    std::string p = path_ + "/" + rel;
    fs::create_directories(p);
    return p;
}

std::string TempDir::Write(const std::string& rel, const std::string& content) const {
    std::string p = path_ + "/" + rel;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
}

// Offsets 0, 1 and 65536 give 1, 132 and 8. As 131 is odd, 256 neighbouring bytes within a block
// all differ.
uint8_t PatternByte(uint64_t offset) {
    // Changes with every byte and every 64 KiB block, so that a misplaced or
    // repeated block shows.
    return static_cast<uint8_t>((offset * 131 + (offset >> 16) * 7 + 1) & 0xFF);
}

std::string TempDir::WriteSized(const std::string& rel, uint64_t size, bool sparse) const {
    std::string p = path_ + "/" + rel;
    fs::create_directories(fs::path(p).parent_path());
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + p);
    if (sparse) {
        // Sets the length without writing data; the hole reads back as zeros.
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            throw std::runtime_error("ftruncate failed");
        }
    } else {
        std::vector<uint8_t> buf(1 << 16);
        for (uint64_t off = 0; off < size;) {
            // The last piece may be short: 100000 bytes are written as 65536 and 34464.
            size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - off));
            for (size_t i = 0; i < n; ++i) buf[i] = PatternByte(off + i);
            if (write(fd, buf.data(), n) != static_cast<ssize_t>(n)) {
                close(fd);
                throw std::runtime_error("write failed");
            }
            off += n;
        }
    }
    close(fd);
    return p;
}

// The old value is copied, since the pointer from getenv may not survive setenv. had_ tells a
// variable that was unset from one that was empty.
EnvGuard::EnvGuard(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

EnvGuard::~EnvGuard() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// dir_ is declared first, so its path exists before the guards use it, and it is removed only
// after they have restored the environment. The subfolders are named here, not created.
IsolatedHome::IsolatedHome()
    : home_("HOME", dir_.path().c_str()),
      config_("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str()),
      data_("XDG_DATA_HOME", (dir_.path() + "/data").c_str()),
      state_("XDG_STATE_HOME", (dir_.path() + "/state").c_str()) {}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

Child Spawn(const std::vector<std::string>& argv) {
    Child c;
    int pipefd[2];
    if (argv.empty() || pipe(pipefd) != 0) return c;
    const pid_t pid = fork();
    if (pid == 0) {
        // Both output streams must point at the pipe before its original descriptors are closed.
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails, so a program that is not found shows up as exit status
        // 127. _exit skips the exit handlers and buffered output copied from the parent.
        _exit(127);
    }
    // While the parent held the writing end, reading would never reach the end of the output.
    close(pipefd[1]);
    if (pid < 0) {
        close(pipefd[0]);
        return c;
    }
    c.pid = pid;
    c.out = pipefd[0];
    return c;
}

// Reaps the child, so it can succeed only once for a pid; a failed waitpid also gives -1.
int WaitFor(int pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Reads to the end before waiting: a child that filled the pipe would otherwise block while this
// side waited for its exit.
RunResult Run(const std::vector<std::string>& argv) {
    RunResult r;
    const Child c = Spawn(argv);
    if (c.pid < 0) return r;
    char buf[8192];
    ssize_t n;
    while ((n = read(c.out, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(c.out);
    r.status = WaitFor(c.pid);
    return r;
}

RunResult WriteWithImageWriter(const std::string& writer, const std::vector<std::string>& options,
                               const std::string& folder, const std::string& image) {
    std::vector<std::string> argv{writer};
    // xorriso runs its arguments as commands in order, so the output is chosen first and the
    // commit comes last. Any other writer name gets the genisoimage form, with the folder at the
    // end.
    if (writer == "xorriso") {
        argv.insert(argv.end(), {"-abort_on", "FAILURE", "-outdev", image});
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-map", folder, "/", "-commit"});
    } else {
        argv.insert(argv.end(), {"-quiet", "-o", image});
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(folder);
    }
    return Run(argv);
}

RunResult ExtractWithXorriso(const std::string& image, const std::string& outdir, bool rockRidge,
                             uint32_t sector) {
    std::vector<std::string> argv{"xorriso", "-abort_on", "FAILURE"};
    // Must come before -indev, which does the loading; sector 0 leaves the choice of session to
    // xorriso.
    if (sector) argv.insert(argv.end(), {"-load", "sbsector", std::to_string(sector)});
    argv.insert(argv.end(), {"-indev", image, "-rockridge", rockRidge ? "on" : "off", "-joliet",
                             "off", "-osirrox", "on", "-extract", "/", outdir});
    RunResult r = Run(argv);
    // Rock Ridge permissions may leave folders read-only.
    Run({"chmod", "-R", "u+rwX", outdir});
    // The status is that of the extraction; the result of chmod is dropped.
    return r;
}

// The environment variable wins over the path built in at compile time, even when it is set but
// empty.
std::string BinDir() {
    const char* d = getenv("KORVATH_BIN_DIR");
    return d ? d : KORVATH_BIN_DIR;
}

std::string SourceDir() {
    const char* d = getenv("KORVATH_SOURCE_DIR");
    return d ? d : KORVATH_SOURCE_DIR;
}

}  // namespace kvtest
