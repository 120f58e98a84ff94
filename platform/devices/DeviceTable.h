// The device table: which device each drive letter C..Z names.
//
// Virtual recorders come from the configuration: the environment variable
// KORVATH_VRECORDERS (lines separated by ';' or newlines), then the file
// $XDG_CONFIG_HOME/korvath/recorders.conf. A line is
//
//     LETTER KIND [BACKING-FILE] [OPTION...]      e.g.  V dvd+rw /data/v.img
//     linux-devices off|on                        scan /dev/sr0../dev/sr23 or not
//     none                                        no default recorder V
//
// with '#' starting a comment and a file name that may be put in double quotes.
// KIND is a medium name of Media.h ("cd-r", "dvd+rw", "none" for an empty tray);
// a missing backing file is $XDG_DATA_HOME/korvath/<letter>.img. Options:
// "noaddress", "address=PORT:TARGET:LUN", and the fault options of
// VirtualRecorder.h (ParseFaultOption). A letter configured twice keeps its
// first line. With no recorder configured (and no "none") there is one: V, a
// blank DVD+RW in $XDG_DATA_HOME/korvath/v.img. The Linux optical devices that
// exist follow on the free letters from D upward.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/PassThrough.h"
#include "platform/devices/VirtualRecorder.h"

namespace kv::dev {

struct DeviceEntry {
    char letter = 0;
    bool isVirtual = false;
    std::string path;  // backing file of a virtual recorder, or /dev/srN
    // A virtual recorder's configured or assigned address; the one a Linux
    // device answered when the table was built (GetScsiAddress asks it anew).
    bool hasAddress = true;
    ScsiAddress address{8, 0, 0, 0, 0};
    std::shared_ptr<VirtualRecorder> recorder;
};

// One configured virtual recorder.
struct RecorderSpec {
    char letter = 0;
    MediumKind kind = MediumKind::None;
    std::string backing;
    bool noAddress = false;
    bool hasAddress = false;  // address= given
    ScsiAddress address{8, 0, 0, 0, 0};
    FaultPlan faults;
};

struct RecorderConfig {
    std::vector<RecorderSpec> recorders;
    bool noRecorders = false;  // "none"
    bool scanLinux = true;
    std::vector<std::string> errors;  // rejected lines, with the reason
};

// Parses configuration text into cfg (appending; letters already there win).
// Lines end at any character of lineEnds: ';' or a newline in the environment
// variable, a newline alone in the file (where ';' may stand in a file name).
void ParseRecorderConfig(std::string_view text, std::string_view origin, RecorderConfig* cfg,
                         std::string_view lineEnds = ";\n");
// Reads the environment variable and the file.
RecorderConfig ReadRecorderConfig();
// The /dev/srN (N 0..23) that exist below devDir, in order.
std::vector<std::string> ScanOpticalDevices(const std::string& devDir = "/dev");

// The table, built on first use from the configuration and built again when
// the configuration changes (the environment variable, the XDG folders, the
// file).
std::vector<DeviceEntry> Devices();
bool FindDevice(char letter, DeviceEntry* out);
std::shared_ptr<VirtualRecorder> FindVirtualRecorder(char letter);
// Grows each time the table is built, so that caches of it can tell.
uint64_t DeviceTableGeneration();
// Builds the table anew (after the configuration or the environment changed).
void ReloadDevices();
// Problems met while building the table (configuration errors, backing files
// that cannot be opened), one per line; empty when there were none.
std::string DeviceTableProblems();

}  // namespace kv::dev
