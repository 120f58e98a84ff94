// korvath-vdisc: the media tool of the virtual recorders. Creates a virtual
// disc of a kind (blank, or holding an image file), shows its sessions and
// tracks, ejects it and puts it back or replaces it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/DeviceTable.h"
#include "platform/devices/DiscModel.h"
#include "platform/devices/VirtualRecorder.h"

namespace {

using namespace kv::dev;

// The usage text: on standard output for --help, on standard error (exit 2)
// for a command line it cannot read.
int Usage(FILE* out = stderr, int status = 2) {
    std::fprintf(out,
                 "usage: korvath-vdisc [--drive LETTER | --file BACKING] COMMAND\n"
                 "commands:\n"
                 "  list                   the drive letters and their devices\n"
                 "  show                   the disc: kind, state, sessions and tracks\n"
                 "  create KIND [IMAGE]    put in a new disc of KIND, blank or holding IMAGE\n"
                 "  replace KIND [IMAGE]   the same\n"
                 "  eject                  open the tray (the disc stays on the tray)\n"
                 "  insert [KIND [IMAGE]]  close the tray, with a new disc when KIND is given\n"
                 "options:\n"
                 "  --drive LETTER         the virtual recorder (default: the first)\n"
                 "  --file BACKING         the virtual disc backed by the file BACKING\n"
                 "  --help                 this text\n"
                 "  --version              the program's version\n"
                 "kinds:");
    int n = 0;
    const MediumInfo* media = AllMedia(&n);
    for (int i = 0; i < n; ++i) std::fprintf(out, " %s", media[i].name);
    std::fprintf(out, "\n");
    return status;
}

void Show(const std::string& where, const DiscState& d) {
    const MediumInfo& m = d.info();
    std::printf("%s\n", where.c_str());
    std::printf("medium: %s (profile %04Xh), tray %s\n", m.name, m.profile,
                d.trayOpen ? "open" : "closed");
    if (d.kind == MediumKind::None) return;
    if (d.overwrite()) {
        std::printf("%s, %u blocks, written up to block %u\n",
                    d.formatted ? "formatted" : "not formatted", d.end(), d.extent);
        return;
    }
    const char* status = d.finalised ? "finalised" : d.blank() ? "blank" : "appendable";
    std::printf("disc %s, %u session(s), capacity %u blocks\n", status, d.sessionCount(), d.end());
    for (size_t i = 0; i < d.tracks.size(); ++i) {
        const Track& t = d.tracks[i];
        const char* what = &t == d.invisible()       ? "invisible"
                           : t.reserved && !t.closed ? "reserved"
                           : t.closed                ? "closed"
                                                     : "open";
        std::printf("  track %zu  session %u  start %u  size %u  written %u  free %u  %s\n", i + 1,
                    t.session, t.start, d.trackSize(t), t.written, d.freeBlocks(t), what);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    char letter = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            return Usage(stdout, 0);
        } else if (!std::strcmp(argv[i], "--version")) {
            std::printf("korvath-vdisc %s\n", KORVATH_VERSION);
            return 0;
        } else if (!std::strcmp(argv[i], "--drive") && i + 1 < argc) {
            letter = argv[++i][0];
        } else if (!std::strcmp(argv[i], "--file") && i + 1 < argc) {
            file = argv[++i];
        } else {
            return Usage();
        }
    }
    if (i >= argc) return Usage();
    std::string cmd = argv[i++];
    std::vector<std::string> args(argv + i, argv + argc);

    if (cmd == "list") {
        for (const auto& e : Devices()) {
            std::printf("%c: %s %s", e.letter, e.isVirtual ? "virtual" : "linux", e.path.c_str());
            if (e.isVirtual && e.hasAddress)
                std::printf("  address %u:%u:%u", e.address.portNumber, e.address.targetId,
                            e.address.lun);
            std::printf("\n");
        }
        std::string problems = DeviceTableProblems();
        if (!problems.empty()) std::fprintf(stderr, "%s", problems.c_str());
        return 0;
    }

    std::shared_ptr<VirtualRecorder> rec;
    std::string where;
    if (!file.empty()) {
        // Looking must not turn an arbitrary file into a virtual disc.
        struct stat st;
        if ((cmd == "show" || cmd == "eject" || cmd == "insert") && args.empty() &&
            stat(StatePathFor(file).c_str(), &st) != 0) {
            std::fprintf(stderr, "korvath-vdisc: no virtual disc in %s\n", file.c_str());
            return 1;
        }
        rec = std::make_shared<VirtualRecorder>(file, MediumKind::None);
        where = file;
    } else {
        if (!letter) {
            for (const auto& e : Devices())
                if (e.isVirtual && !letter) letter = e.letter;
        }
        rec = letter ? FindVirtualRecorder(letter) : nullptr;
        if (!rec) {
            std::fprintf(stderr, "korvath-vdisc: no virtual recorder %c:\n", letter ? letter : '?');
            return 1;
        }
        where = std::string(1, letter) + ": " + rec->backingPath();
    }
    if (!rec->ok()) {
        if (rec->problem().empty()) {
            std::fprintf(stderr, "korvath-vdisc: cannot open %s\n", rec->backingPath().c_str());
            return 1;
        }
        std::fprintf(stderr, "korvath-vdisc: %s\n", rec->problem().c_str());
        // Only a new disc takes the place of one whose state was refused.
        const bool newDisc = cmd == "create" || cmd == "replace" || (cmd == "insert" && !args.empty());
        if (!newDisc) return 1;
    }

    if (cmd == "show" && args.empty()) {
        Show(where, rec->Disc());
        return 0;
    }
    // A disc that a recording, an erase or an import works on stays in.
    const std::string name = file.empty() ? std::string(1, letter) + ":" : file;
    auto changeRefused = [&] {
        if (errno != EBUSY) return false;
        std::fprintf(stderr, "korvath-vdisc: %s is in use by another program\n", name.c_str());
        return true;
    };
    auto trayMoved = [&](bool moved) {
        if (moved) return 0;
        if (!changeRefused())
            std::fprintf(stderr, "korvath-vdisc: %s: %s\n", name.c_str(), std::strerror(errno));
        return 1;
    };
    if (cmd == "eject" && args.empty()) return trayMoved(rec->OpenTray());
    if ((cmd == "create" || cmd == "replace" || cmd == "insert") && args.size() <= 2) {
        if (args.empty()) {
            if (cmd != "insert") return Usage();
            return trayMoved(rec->CloseTray());
        }
        MediumKind kind;
        if (!MediumKindFromName(args[0], &kind)) {
            std::fprintf(stderr, "korvath-vdisc: unknown medium kind '%s'\n", args[0].c_str());
            return Usage();
        }
        std::string image = args.size() > 1 ? args[1] : std::string();
        errno = 0;
        if (!rec->Insert(kind, image)) {
            if (!changeRefused())
                std::fprintf(stderr, "korvath-vdisc: cannot read '%s' or it does not fit on %s\n",
                             image.c_str(), args[0].c_str());
            return 1;
        }
        Show(where, rec->Disc());
        return 0;
    }
    return Usage();
}
