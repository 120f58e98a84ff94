// What lies behind the drive letters of the drive list, for front ends that
// show it or let the user name a drive by its device: the Linux device
// (/dev/sr0) or, for a virtual recorder, the file that holds its disc.
#pragma once

#include <string>

struct DriveDevice {
    std::string path;  // "/dev/sr0", or the backing file of a virtual recorder
    bool isVirtual = false;
};

// The device behind `letter` (either case); false when the letter names none.
bool GetDriveDevice(char letter, DriveDevice* out);
// Why drives may be missing: configuration lines that were refused, backing
// files or folders that could not be made. One problem a line; empty when
// there were none.
std::string GetDriveProblems();
