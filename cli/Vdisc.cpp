// vdisc: the virtual recorders' media tool, korvath-vdisc, run from beside this
// program with the drive letter of --drive.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/Session.h"

namespace kvcli {

int Vdisc(const GlobalOptions& g, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    argv.push_back(ec ? std::string("korvath-vdisc")
                      : (self.parent_path() / "korvath-vdisc").string());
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
