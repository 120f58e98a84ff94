// libFuzzer target: the two files a virtual recorder reads, the configuration
// lines (recorders.conf and KORVATH_VRECORDERS) and the state file beside a
// backing file.
//
// The input is parsed as configuration text both ways (the variable's ';' and
// newlines, the file's newlines) and loaded as a state file. A state that loads
// must describe a disc the recorder can work on: the harness asks it what READ
// DISC/TRACK INFORMATION would, tries writes, reads, a reservation, the closings,
// an erase and a format on copies of it, and saves it and loads it again, which
// must give the same disc.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/devices/DeviceTable.h"
#include "platform/devices/DiscModel.h"
#include "tests/fuzz/FuzzFiles.h"

namespace {

std::string g_path;  // the state file of every run

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "RecorderFilesFuzz: %s\n", what);
    std::abort();
}

bool Same(const kv::dev::DiscState& a, const kv::dev::DiscState& b) {
    if (a.kind != b.kind || a.trayOpen != b.trayOpen || a.formatted != b.formatted ||
        a.finalised != b.finalised || a.closedSessions != b.closedSessions ||
        a.extent != b.extent || a.serial != b.serial || a.tracks.size() != b.tracks.size())
        return false;
    for (size_t i = 0; i < a.tracks.size(); ++i) {
        const kv::dev::Track &x = a.tracks[i], &y = b.tracks[i];
        if (x.session != y.session || x.start != y.start || x.reserved != y.reserved ||
            x.written != y.written || x.closed != y.closed)
            return false;
    }
    return true;
}

// What the recorder does with a disc, each on a copy of it.
void WorkOn(const kv::dev::DiscState& d) {
    using namespace kv::dev;
    d.present();
    d.sessionCount();
    d.sessionStarted();
    d.blank();
    d.invisible();
    for (const Track& t : d.tracks) {
        d.trackSize(t);
        d.freeBlocks(t);
        CheckRead(d, t.start, t.written ? t.written : 1);
        CheckWrite(d, d.nextWritable(t), 32);
    }
    CheckRead(d, 0, 32);
    CheckRead(d, d.end() - 1, 16);
    DiscState w = d;
    if (const Track* inv = w.invisible()) {
        const uint32_t nwa = w.nextWritable(*inv);
        if (CheckWrite(w, nwa, 32).ok()) ApplyWrite(w, nwa, 32);
    } else if (w.overwrite() && CheckWrite(w, 0, 32).ok()) {
        ApplyWrite(w, 0, 32);
    }
    DiscState r = d;
    ReserveTrack(r, 1000);
    for (int function = 0; function <= 6; ++function) {
        DiscState c = d;
        CloseTrackSession(c, function, 255, function % 2 == 0);
        c = d;
        CloseTrackSession(c, function, c.lastSession(), true);
    }
    DiscState b = d;
    Blank(b);
    for (uint8_t type : {0x00, 0x10, 0x13, 0x15, 0x26}) {
        DiscState f = d;
        bool erase = false;
        Format(f, type, 0, 0, &erase);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = kvfuzz::ScratchFile("korvath-state");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view ends : {std::string_view(";\n"), std::string_view("\n")}) {
        kv::dev::RecorderConfig cfg;
        kv::dev::ParseRecorderConfig(text, "fuzz", &cfg, ends);
    }

    kvfuzz::WriteInput(g_path, data, size);
    kv::dev::DiscState d;
    std::string why;
    bool impossible = false;
    if (!kv::dev::LoadDiscState(g_path, &d, &why, &impossible)) return 0;
    WorkOn(d);

    if (!kv::dev::SaveDiscState(g_path, d)) Fail("cannot save the state again");
    kv::dev::DiscState again;
    if (!kv::dev::LoadDiscState(g_path, &again, &why)) {
        std::fprintf(stderr, "RecorderFilesFuzz: %s\n", why.c_str());
        Fail("a state that loaded does not load after saving");
    }
    if (!Same(d, again)) Fail("a state saved and loaded again is another disc");
    return 0;
}
