// korvath-vdisc: the media tool of the virtual recorders. Creates a virtual
// disc of a kind (blank, or holding an image file), shows its sessions and
// tracks, ejects it and puts it back or replaces it.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Serve.h"
#include "platform/devices/DeviceTable.h"
#include "platform/devices/DiscModel.h"
#include "platform/devices/VirtualRecorder.h"

namespace {

using namespace kv::dev;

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
        // The invisible track is recognised by its address inside d.tracks, so t has to stay a
        // reference; a copy would never match. It is named so even when reserved, and a reserved
        // track that has been closed shows as closed.
        const char* what = &t == d.invisible()       ? "invisible"
                           : t.reserved && !t.closed ? "reserved"
                           : t.closed                ? "closed"
                                                     : "open";
        std::printf("  track %zu  session %u  start %u  size %u  written %u  free %u  %s\n", i + 1,
                    t.session, t.start, d.trackSize(t), t.written, d.freeBlocks(t), what);
    }
}

// The medium kinds, for the help.
std::string KindNames() {
    std::string names;
    int n = 0;
    const MediumInfo* media = AllMedia(&n);
    for (int i = 0; i < n; ++i) names += (i ? " " : "") + std::string(media[i].name);
    return names;
}

}  // namespace

// Control runs in stages: parse, answer list, find the recorder by file or by letter, turn down
// one whose disc cannot be used, then carry out the command. A stage that fails returns its exit
// status, so later code can rely on rec being set.
int main(int argc, char** argv) {
    CLI::App app{"korvath-vdisc: the media of Korvath's virtual recorders.", "korvath-vdisc"};
    app.set_version_flag("--version", std::string("korvath-vdisc ") + KORVATH_VERSION);
    // Exactly one subcommand has to be given, which makes front() on the parsed list valid further
    // down.
    app.require_subcommand(1);
    // Lets --drive and --file follow the subcommand as well, as in show --drive V. Subcommands
    // take this setting over when they are added, so it has to come before the add_subcommand
    // calls.
    app.fallthrough();
    app.footer("Kinds: " + KindNames() +
               "\nExit status: 0 success, 1 the operation failed, 2 a usage error.");
    std::string file, drive;
    const CLI::Validator letterCheck(
        [](std::string& v) {
            // An empty string tells CLI11 that the value is accepted. V and V: pass, VV does not;
            // whether a recorder has the letter is settled later by the lookup.
            return v.size() == 1 || (v.size() == 2 && v[1] == ':')
                       ? std::string()
                       : std::string("a drive letter is expected");
        },
        "");
    app.add_option("--drive", drive, "the virtual recorder (default: the first)")
        ->type_name("LETTER")
        ->check(letterCheck);
    app.add_option("--file", file, "the virtual disc backed by the file BACKING")
        ->type_name("BACKING");
    app.add_subcommand("list", "the drive letters and their devices");
    app.add_subcommand("show", "the disc: kind, state, sessions and tracks");
    // Shared by create, replace and insert, of which one at most runs per call. The first two
    // require a kind, so among these three an empty list means a plain insert.
    std::vector<std::string> args;
    for (const char* name : {"create", "replace"}) {
        app.add_subcommand(name, "put in a new disc of KIND, blank or holding IMAGE")
            ->add_option("KIND IMAGE", args, "the medium kind, then the image it holds")
            ->required()
            ->expected(1, 2);
    }
    app.add_subcommand("eject", "open the tray (the disc stays on the tray)");
    std::string served;
    app.add_subcommand("serve",
                       "serve the recorder to the kernel as a SCSI CD/DVD drive (/dev/srN) until "
                       "stopped (root, configfs and the modules target_core_user and tcm_loop)")
        ->add_option("LETTER", served, "the virtual recorder (default: --drive, or the first)")
        ->check(letterCheck);
    app.add_subcommand("insert", "close the tray, with a new disc when KIND is given")
        ->add_option("KIND IMAGE", args, "the medium kind, then the image it holds")
        ->expected(0, 2);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version requests also arrive here as exceptions, for which exit() returns 0.
        // Every other parse error becomes 2, whatever code CLI11 has for it.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (!served.empty()) drive = served;
    // Both v and V: become V, and 0 stands for no letter given. The cast to unsigned char is
    // needed because toupper is undefined for negative char values.
    char letter =
        drive.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    const std::string cmd = app.get_subcommands().front()->get_name();

    // Handled before a recorder is looked up, so it also works when none is configured; problems
    // in the table leave the status at 0.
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
        // create, replace and insert with a kind skip this test, since they put a new disc in and
        // need no earlier state.
        if ((cmd == "show" || cmd == "eject" || cmd == "insert" || cmd == "serve") &&
            args.empty() && stat(StatePathFor(file).c_str(), &st) != 0) {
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
            if (letter)
                std::fprintf(stderr, "korvath-vdisc: no virtual recorder %c:\n", letter);
            else
                std::fprintf(stderr, "korvath-vdisc: no virtual recorder is configured\n");
            std::fputs(DeviceTableProblems().c_str(), stderr);
            return 1;
        }
        where = std::string(1, letter) + ": " + rec->backingPath();
    }
    if (!rec->ok()) {
        // Without a problem text every command ends here. With one, create, replace and insert
        // with a kind carry on past this block although ok() is false.
        if (rec->problem().empty()) {
            std::fprintf(stderr, "korvath-vdisc: cannot open %s\n", rec->backingPath().c_str());
            return 1;
        }
        std::fprintf(stderr, "korvath-vdisc: %s\n", rec->problem().c_str());
        // Only a new disc takes the place of one whose state was refused.
        const bool newDisc =
            cmd == "create" || cmd == "replace" || (cmd == "insert" && !args.empty());
        if (!newDisc) return 1;
    }

    if (cmd == "serve") {
        const std::string name = file.empty() ? std::string(1, letter) + ":" : file;
        // The tag is the letter's character code, 86 for V; 0x100 lies above the codes of A to Z,
        // so a file served without a letter cannot share a tag with them.
        return ServeRecorder(rec, name, letter ? static_cast<unsigned>(letter) : 0x100u);
    }
    if (cmd == "show") {
        Show(where, rec->Disc());
        return 0;
    }
    // A disc that a recording, an erase or an import works on stays in.
    const std::string name = file.empty() ? std::string(1, letter) + ":" : file;
    auto changeRefused = [&] {
        // Reads the errno the failed call left, so nothing that may change it can run between that
        // call and this test. True means the message is already printed.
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
    if (cmd == "eject") return trayMoved(rec->OpenTray());
    if (cmd == "create" || cmd == "replace" || cmd == "insert") {
        if (args.empty()) return trayMoved(rec->CloseTray());
        MediumKind kind;
        if (!MediumKindFromName(args[0], &kind)) {
            std::fprintf(stderr, "korvath-vdisc: unknown medium kind '%s'; the kinds are %s\n",
                         args[0].c_str(), KindNames().c_str());
            return 2;
        }
        std::string image = args.size() > 1 ? args[1] : std::string();
        // Cleared so that an EBUSY left by an earlier call is not taken for the reason if Insert
        // fails without setting errno.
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
    // Every subcommand registered above has returned by now; a new one added without a branch
    // would end here as a usage error.
    return 2;
}
