// The window's tests run inside the toolkit's main loop, on a display of
// their own: the program starts an Xvfb server for itself. The tests press
// buttons with the pointer, so test programs that shared one display would
// click into each other's windows (and a developer's desktop would lose its
// pointer); only without Xvfb do they run on the display in DISPLAY.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Starts Xvfb on a free display; its process id, or -1.
pid_t StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char number[32] = {0};
    size_t got = 0;
    while (got < sizeof number - 1) {
        const ssize_t n = read(fds[0], number + got, sizeof number - 1 - got);
        if (n <= 0) break;
        got += n;
        if (number[got - 1] == '\n') break;
    }
    close(fds[0]);
    if (got == 0) {
        waitpid(pid, nullptr, 0);
        std::fprintf(stderr, "Xvfb could not be started (scripts/bootstrap installs it)\n");
        return -1;
    }
    setenv("DISPLAY", (":" + std::string(number, got - 1)).c_str(), 1);
    return pid;
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

namespace {

// A toolkit assertion fails the running test with its text, instead of
// opening a dialog that waits for a click no test gives.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "toolkit assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data()
        << " " << msg.utf8_str().data();
}

}  // namespace

// For the leak checker of sanitizer builds: memory the desktop libraries keep
// for the life of the process (font cache, type system, D-Bus connection) is
// not the window's own leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libdbus-1.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libpango\n"
           "leak:libcairo.so\n"
           "leak:libatk\n"
           "leak:libharfbuzz.so\n"
           "leak:libX11.so\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    pid_t xvfb = -1;
    xvfb = StartXvfb();
    if (xvfb < 0) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return 1;
        std::fprintf(stderr, "running on the display %s instead\n", display);
    }
    int status = 1;
    int wxArgc = 1;
    wxSetAssertHandler(FailOnAssert);
    if (wxEntryStart(wxArgc, argv) && wxTheApp->CallOnInit()) {
        wxTheApp->CallAfter([&status] {
            status = RUN_ALL_TESTS();
            wxTheApp->ExitMainLoop();
        });
        wxTheApp->OnRun();
        wxTheApp->OnExit();
    }
    wxEntryCleanup();
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return status;
}
