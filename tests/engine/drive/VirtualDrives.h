// Virtual recorders configured for one test: an isolated home and the recorder
// configuration given, with the device table rebuilt from it.
#pragma once

#include <string>

#include "platform/devices/DeviceTable.h"
#include "tests/support/TestSupport.h"

namespace kvtest {

class VirtualDrives {
public:
    // config: recorder lines separated by ';' ("D cd-r noaddress; F dvd+rw ...").
    // The machine's own optical devices are left out.
    explicit VirtualDrives(const std::string& config)
        : env_("KORVATH_VRECORDERS", (config + ";linux-devices off").c_str()) {
        kv::dev::ReloadDevices();
    }
    const std::string& home() const { return home_.path(); }

private:
    IsolatedHome home_;
    EnvGuard env_;
};

}  // namespace kvtest
