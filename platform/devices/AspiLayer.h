// The ASPI layer over the device table: what libwnaspi32.so's two entry points
// do. Devices with a SCSI address keep it as host adapter, target and LUN;
// devices without one are numbered on the host adapter after the others.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/devices/Aspi.h"

namespace kv::aspi {

struct AspiDevice {
    uint8_t hostAdapter, target, lun;
    char letter;
};

// The devices as the ASPI layer numbers them.
std::vector<AspiDevice> AspiDevices();
uint32_t SupportInfo();
// Executes a request; an execute-SCSI request is queued to the layer's worker
// thread and answered kAspiPending.
uint32_t Send(void* request);
// Waits until the worker has completed everything queued (tests).
void DrainWorker();

}  // namespace kv::aspi
