/*
 * Answers questions about drive letters from the platform's device table.
 */
#include "engine/facade/DriveDevices.h"

#include <cctype>

#include "platform/devices/DeviceTable.h"

// The letter is upper-cased first; *out is written only when it is found.
bool GetDriveDevice(char letter, DriveDevice* out) {
    kv::dev::DeviceEntry e;
    if (!kv::dev::FindDevice(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))),
                             &e))
        return false;
    out->path = e.path;
    out->isVirtual = e.isVirtual;
    return true;
}

std::string GetDriveProblems() {
    return kv::dev::DeviceTableProblems();
}
