/*
 * Turns the recorder configuration and a scan for Linux drives into one table of drive letters,
 * kept behind a single lock. Lookups go through WithCurrentTable, which compares a fingerprint of
 * the configuration and calls Build when it differs. Build reads and merges both configuration
 * sources, assigns letters and addresses, and creates the virtual recorders. Faulty lines and
 * recorders that fail to open become problem text and do not stop the build. Callers get copies of
 * entries, whose shared pointers keep a recorder alive after a rebuild drops it from the table.
 */
#include "platform/devices/DeviceTable.h"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/devices/SgIo.h"
#include "platform/kernel/Library.h"

namespace kv::dev {

namespace {

// The configuration file in the user's configuration folder.
constexpr char kConfigFile[] = "/recorders.conf";

// Splits a line at white space. On an unterminated quote *ok turns false and the words found so
// far are returned.
std::vector<std::string> Tokens(std::string_view line, bool* ok) {
    std::vector<std::string> out;
    *ok = true;
    size_t i = 0;
    while (i < line.size()) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        // Tested only where a word would start, so a '#' inside a word, as in /data/v#1.img, stays
        // part of it.
        if (line[i] == '#') break;
        std::string tok;
        // Quotes count only at the start of a word and have no escapes. The closing quote ends the
        // word, and "" yields an empty one.
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) {
                *ok = false;
                return out;
            }
            tok = std::string(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
                tok += line[i++];
        }
        out.push_back(tok);
    }
    return out;
}

// A word of a configuration line as a message quotes it: control bytes (a NUL
// would end the message where it is printed) as \xNN, and cut after 40 bytes.
std::string Quoted(std::string_view word) {
    constexpr size_t kMost = 40;
    std::string out = "'";
    for (size_t i = 0; i < word.size() && i < kMost; ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        // The unsigned copy matters: as signed char, bytes from 0x80 up would be negative and
        // UTF-8 names would come out as hex.
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += word.size() > kMost ? "'..." : "'";
    return out;
}

bool HasLetter(const RecorderConfig& cfg, char letter) {
    for (const auto& r : cfg.recorders)
        if (r.letter == letter) return true;
    return false;
}

// Reads PORT:TARGET:LUN, each 0 to 255, and writes *a only when all three are good.
bool ParseAddress(std::string_view v, ScsiAddress* a) {
    unsigned parts[3];
    for (int k = 0; k < 3; ++k) {
        size_t colon = k < 2 ? v.find(':') : v.size();
        if (colon == std::string_view::npos) return false;
        auto r = std::from_chars(v.data(), v.data() + colon, parts[k]);
        // The number must fill its whole part: "1x:2:3" is refused, and so is "1:2:3:4", whose
        // last part is "3:4".
        if (r.ec != std::errc() || r.ptr != v.data() + colon || parts[k] > 255) return false;
        v = k < 2 ? v.substr(colon + 1) : std::string_view{};
    }
    *a = {8, static_cast<uint8_t>(parts[0]), 0, static_cast<uint8_t>(parts[1]),
          static_cast<uint8_t>(parts[2])};
    return true;
}

// For 'V' this is v.img in the data folder. It is empty when there is no such folder, and Build
// then leaves the recorder out.
std::string DefaultBacking(char letter) {
    std::string folder = kv::os::UserDataFolder();
    if (folder.empty()) return {};
    return folder + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(letter))) +
           ".img";
}

// What the table was built from: the variables naming the configuration and
// data folders, and the configuration file's identity. A change rebuilds it.
std::string ConfigFingerprint() {
    std::string f;
    for (const char* name : {"KORVATH_VRECORDERS", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) {
        const char* v = std::getenv(name);
        // The \x01 tells an unset variable from an empty one, and the NUL after each value keeps
        // neighbouring values from running together.
        f += v ? v : "\x01";
        f += '\0';
    }
    // The file ReadRecorderConfig reads, by the same rule, without making its folder.
    std::string folder = kv::os::UserConfigFolderPath();
    struct stat st;
    if (!folder.empty() && stat((folder + kConfigFile).c_str(), &st) == 0) {
        // The inode changes when an editor renames a new file into place; size and time show edits
        // made in place. A missing file adds nothing, so creating or deleting it also changes the
        // result.
        f += std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return f;
}

// The mutex guards all the other fields.
struct Table {
    std::mutex m;
    bool built = false;
    std::string fingerprint;
    uint64_t generation = 0;
    std::vector<DeviceEntry> entries;
    std::string problems;
};

Table& TheTable() {
    static Table t;
    return t;
}

// The caller must hold t.m.
void Build(Table& t) {
    // Taken before the configuration is read: a file changed during the build then mismatches at
    // the next lookup and is read again, where a later fingerprint would hide the change.
    t.fingerprint = ConfigFingerprint();
    t.entries.clear();
    t.problems.clear();
    RecorderConfig cfg = ReadRecorderConfig();
    for (const auto& e : cfg.errors) t.problems += e + "\n";
    // Rejected lines do not count as recorders, so a configuration with nothing but errors still
    // gets the default V.
    if (cfg.recorders.empty() && !cfg.noRecorders) {
        RecorderSpec v;
        v.letter = 'V';
        v.kind = MediumKind::DvdPlusRw;
        cfg.recorders.push_back(v);
    }
    // Configured letters are claimed before the scan. With recorders on D and V, the first two
    // Linux devices get E and F. The parser admits only C to Z, which keeps the index in range.
    bool used[26] = {};
    for (const auto& r : cfg.recorders) used[r.letter - 'A'] = true;

    // Linux devices on the free letters from D up; their addresses tell which
    // host numbers the virtual recorders must stay clear of.
    std::vector<DeviceEntry> linuxDevices;
    int highestHost = -1;
    if (cfg.scanLinux) {
        char next = 'D';
        for (const auto& path : ScanOpticalDevices()) {
            while (next <= 'Z' && used[next - 'A']) ++next;
            // Devices left over once the letters run out are not listed.
            if (next > 'Z') break;
            DeviceEntry e;
            e.letter = next;
            e.path = path;
            used[next - 'A'] = true;
            e.hasAddress = QueryLinuxAddress(path, &e.address);
            if (e.hasAddress) highestHost = std::max<int>(highestHost, e.address.portNumber);
            linuxDevices.push_back(e);
        }
    }
    // Virtual recorders without an address of their own sit on the host after
    // the Linux ones, targets in configuration order.
    int target = 0;
    for (auto& r : cfg.recorders) {
        DeviceEntry e;
        e.letter = r.letter;
        e.isVirtual = true;
        e.path = r.backing.empty() ? DefaultBacking(r.letter) : r.backing;
        e.hasAddress = !r.noAddress;
        if (r.hasAddress) {
            e.address = r.address;
        } else {
            // Eight targets per host: if the highest Linux host is 1, target 9 lands on host 3 as
            // target 1. With no Linux address the count starts at host 0. A "noaddress" recorder
            // uses up a number too.
            int host = highestHost + 1 + target / 8;
            e.address = {8, static_cast<uint8_t>(host), 0, static_cast<uint8_t>(target % 8), 0};
            ++target;
        }
        if (e.path.empty()) {
            t.problems += std::string("recorder ") + r.letter + ": no data folder for its disc\n";
            continue;
        }
        size_t slash = e.path.rfind('/');
        // Only the last folder of the path is created, and the root is skipped. The result goes
        // unchecked because mkdir also fails when the folder exists.
        if (slash != std::string::npos && slash > 0) {
            std::string dir = e.path.substr(0, slash);
            ::mkdir(dir.c_str(), 0700);
        }
        e.recorder = std::make_shared<VirtualRecorder>(e.path, r.kind, r.faults);
        if (!e.recorder->note().empty())
            t.problems += std::string("recorder ") + r.letter + ": " + e.recorder->note() + "\n";
        // A recorder that is not ok still enters the table under its letter; only its problem is
        // noted.
        if (!e.recorder->ok())
            t.problems += std::string("recorder ") + r.letter + ": " +
                          (e.recorder->problem().empty() ? "cannot open " + e.path
                                                         : e.recorder->problem()) +
                          "\n";
        t.entries.push_back(e);
    }
    for (auto& e : linuxDevices) t.entries.push_back(e);
    t.built = true;
    ++t.generation;
}

// Runs f on the table as the configuration stands now (built anew when it
// changed), under the table's lock.
template <typename F>
auto WithCurrentTable(F f) {
    // f runs with the lock held, so it must not call Devices, FindDevice or another function that
    // takes it: std::mutex is not recursive. The plain auto return type makes the result a copy
    // taken before the lock is released.
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.m);
    if (!t.built || t.fingerprint != ConfigFingerprint()) Build(t);
    return f(t);
}

}  // namespace

// A bad line adds one error and parsing goes on with the next.
void ParseRecorderConfig(std::string_view text, std::string_view origin, RecorderConfig* cfg,
                         std::string_view lineEnds) {
    size_t lineNo = 0;
    while (!text.empty()) {
        size_t end = text.find_first_of(lineEnds);
        std::string_view line = text.substr(0, end);
        // The npos case needs its own branch: npos + 1 wraps to 0, and the same text would be
        // parsed forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNo;
        bool ok = true;
        auto tok = Tokens(line, &ok);
        auto fail = [&](const std::string& why) {
            cfg->errors.push_back(std::string(origin) + ":" + std::to_string(lineNo) + ": " + why);
        };
        if (!ok) {
            fail("unterminated quote");
            continue;
        }
        if (tok.empty()) continue;
        // Only a lone "none" counts; with more words the line falls through and is rejected as a
        // bad drive letter.
        if (tok[0] == "none" && tok.size() == 1) {
            cfg->noRecorders = true;
            continue;
        }
        if (tok[0] == "linux-devices") {
            if (tok.size() == 2 && (tok[1] == "on" || tok[1] == "off")) {
                cfg->scanLinux = tok[1] == "on";
            } else {
                fail("linux-devices takes on or off");
            }
            continue;
        }
        RecorderSpec r;
        // A word longer than one character gives 0, which fails the range check below.
        char letter = tok[0].size() == 1
                          ? static_cast<char>(std::toupper(static_cast<unsigned char>(tok[0][0])))
                          : 0;
        if (letter < 'C' || letter > 'Z') {
            fail(Quoted(tok[0]) + " is not a drive letter C to Z");
            continue;
        }
        r.letter = letter;
        if (tok.size() < 2 || !MediumKindFromName(tok[1], &r.kind)) {
            fail(tok.size() < 2 ? "medium kind missing" : "unknown medium kind " + Quoted(tok[1]));
            continue;
        }
        size_t i = 2;
        // The third word is a backing file only if it contains a slash; otherwise it is taken as
        // an option.
        if (i < tok.size() && tok[i].find('/') != std::string::npos) r.backing = tok[i++];
        // Stops at the first bad option, so a line reports just one.
        for (; i < tok.size() && ok; ++i) {
            const std::string& o = tok[i];
            if (o == "noaddress") {
                r.noAddress = true;
            } else if (o.rfind("address=", 0) == 0) {
                ok = ParseAddress(std::string_view(o).substr(8), &r.address);
                r.hasAddress = ok;
            } else {
                ok = ParseFaultOption(o, &r.faults);
            }
            if (!ok) fail("bad option " + Quoted(o));
        }
        if (!ok) continue;
        // Checked last, so a rejected line does not claim its letter and a later correct one can
        // still use it.
        if (HasLetter(*cfg, letter)) {
            fail(std::string("letter ") + letter + " configured twice");
            continue;
        }
        cfg->recorders.push_back(r);
    }
}

// The environment is parsed first, so its recorders win over those of the file with the same
// letter.
RecorderConfig ReadRecorderConfig() {
    RecorderConfig cfg;
    if (const char* env = std::getenv("KORVATH_VRECORDERS"))
        ParseRecorderConfig(env, "KORVATH_VRECORDERS", &cfg);
    std::string folder = kv::os::UserConfigFolder();
    if (!folder.empty()) {
        std::string path = folder + kConfigFile;
        std::ifstream f(path);
        if (f) {
            std::stringstream s;
            s << f.rdbuf();
            // Parsed into a config of its own, so that the merge below can set each of the file's
            // settings against the environment's.
            RecorderConfig fromFile;
            ParseRecorderConfig(s.str(), path, &fromFile, "\n");
            for (auto& r : fromFile.recorders) {
                if (HasLetter(cfg, r.letter)) {
                    cfg.errors.push_back(path + ": letter " + r.letter + " configured twice");
                } else {
                    cfg.recorders.push_back(r);
                }
            }
            cfg.noRecorders = cfg.noRecorders || fromFile.noRecorders;
            // "off" in either source wins; "on" in the file does not undo an "off" from the
            // environment.
            if (!fromFile.scanLinux) cfg.scanLinux = false;
            for (auto& e : fromFile.errors) cfg.errors.push_back(e);
        }
    }
    return cfg;
}

std::vector<std::string> ScanOpticalDevices(const std::string& devDir) {
    std::vector<std::string> out;
    // Gaps in the numbering do not end the scan, and a plain file named sr0 is passed over.
    for (int n = 0; n < 24; ++n) {
        std::string path = devDir + "/sr" + std::to_string(n);
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)))
            out.push_back(path);
    }
    return out;
}

std::vector<DeviceEntry> Devices() {
    return WithCurrentTable([](Table& t) { return t.entries; });
}

// Accepts either case; out may be null when only the existence of the letter matters.
bool FindDevice(char letter, DeviceEntry* out) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // Every open of a device looks its letter up: copy that entry, not the table.
    return WithCurrentTable([&](Table& t) {
        for (const auto& e : t.entries) {
            if (e.letter == letter) {
                if (out) *out = e;
                return true;
            }
        }
        return false;
    });
}

// Null for an unknown letter and also for a Linux device, whose entry has no recorder.
std::shared_ptr<VirtualRecorder> FindVirtualRecorder(char letter) {
    DeviceEntry e;
    return FindDevice(letter, &e) ? e.recorder : nullptr;
}

// Builds even when the fingerprint matches, which is how a newly attached Linux drive gets in: the
// fingerprint does not cover the scan.
void ReloadDevices() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.m);
    Build(t);
}

// Asking can itself trigger a rebuild, so the number returned belongs to the configuration as it
// stands now.
uint64_t DeviceTableGeneration() {
    return WithCurrentTable([](Table& t) { return t.generation; });
}

std::string DeviceTableProblems() {
    return WithCurrentTable([](Table& t) { return t.problems; });
}

}  // namespace kv::dev
