// libwnaspi32.so: the ASPI layer's two entry points, the only symbols the
// library exports.
#include "platform/devices/Aspi.h"
#include "platform/devices/AspiLayer.h"

extern "C" __attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo(void) {
    return kv::aspi::SupportInfo();
}

extern "C" __attribute__((visibility("default"))) uint32_t SendASPI32Command(void* request) {
    return kv::aspi::Send(request);
}
