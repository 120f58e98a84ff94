// korvath: the desktop window.
//   korvath [PATH...]   opens the window with these files and folders listed
#include <unistd.h>

#include <wx/app.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/VRKTApp.h"

// Handles the arguments and checks for a display before wxWidgets starts, so that help, version
// and usage errors work without a graphical session. The remaining arguments become absolute
// paths, which are handed to the application object before its initialisation runs.
wxIMPLEMENT_APP_NO_MAIN(CVRKTApp);

namespace {

const char kUsage[] =
    "Usage: korvath [PATH...]\n"
    "Opens the Korvath window, a disc burner for data CDs and DVDs. The files\n"
    "and folders given are in its list, ready to burn.\n"
    "\n"
    "  --help      this text\n"
    "  --version   the program's version\n"
    "\n"
    "The window needs a graphical session; without one, korvath-cli burns\n"
    "from the command line.\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths;
    // Cleared by "--", after which "-x" is a path rather than an unknown option. A lone "-" is a
    // path in either case.
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
        } else if (options && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && std::strcmp(a, "--version") == 0) {
            std::printf("korvath %s\n", KORVATH_VERSION);
            return 0;
        } else if (options && a[0] == '-' && a[1] != 0) {
            std::fprintf(stderr, "korvath: unknown option %s\n%s", a, kUsage);
            return 2;
        } else {
            // From /home/u, "../a/./b" becomes /home/a/b. The normalising is purely textual and
            // follows no symbolic links; if the absolute path cannot be made, the argument is kept
            // as given.
            std::error_code ec;
            const std::filesystem::path abs = std::filesystem::absolute(a, ec);
            paths.push_back(ec ? a : abs.lexically_normal().string());
        }
    }
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable set to an empty string counts as unset; either of the two is enough to go on.
    if ((!x || !*x) && (!wayland || !*wayland)) {
        std::fprintf(stderr,
                     "korvath: no display: the window needs a graphical session "
                     "(DISPLAY is not set).\nkorvath-cli burns discs from the command line.\n");
        return 1;
    }
    for (const std::string& p : paths)
        if (access(p.c_str(), F_OK) != 0)
            std::fprintf(stderr, "korvath: %s: no such file or folder; not listed\n", p.c_str());

    // wxWidgets sees just the program name, since the arguments have been dealt with above.
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "korvath: cannot open the display %s\n", x ? x : wayland);
        return 1;
    }
    // wxEntryStart has created the object by now; setting the paths before CallOnInit makes them
    // available to the initialisation.
    static_cast<CVRKTApp*>(wxApp::GetInstance())->paths = paths;
    // Stays 1 when the initialisation fails and the event loop is never entered.
    int status = 1;
    if (wxTheApp->CallOnInit()) status = wxTheApp->OnRun();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
