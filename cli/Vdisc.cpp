// vdisc: the virtual recorders' media tool, korvath-vdisc, run from beside this
// program (or from the installed private folder) with the drive letter of --drive.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Session.h"
#include "engine/facade/Companions.h"

namespace kvcli {

int Vdisc(const GlobalOptions& g, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    std::string tool = CompanionProgramPath("korvath-vdisc");
    if (tool.empty()) {
        Error(
            "korvath-vdisc, which comes with korvath-cli, is not in %s: install Korvath again "
            "or keep its programs together",
            CompanionSearchFolders().c_str());
        return kExitFailed;
    }
    argv.push_back(tool);
    if (!g.drive.empty()) {
        char letter = 0;
        int index = 0;
        ParseDrive(g.drive, &letter, &index);
        if (!letter) {
            // An index names an entry of the engine's drive list.
            Session s(g);
            if (!s.SelectDrive()) return kExitFailed;
            letter = s.DriveLetter();
        }
        argv.push_back("--drive");
        argv.push_back(std::string(1, letter));
    }
    argv.insert(argv.end(), args.begin(), args.end());

    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::fflush(nullptr);
    execv(cargs[0], cargs.data());
    Error("cannot run %s: %s", cargs[0], std::strerror(errno));
    return kExitFailed;
}

}  // namespace kvcli
