#include "engine/record/Waits.h"

#include <atomic>

#include "platform/kernel/Thread.h"

namespace {
std::atomic<uint32_t> g_percent{100};
}

void RecordSleep(uint32_t ms) {
    uint64_t scaled = uint64_t(ms) * g_percent.load() / 100;
    kv::os::SleepMs(static_cast<uint32_t>(scaled));
}

void SetRecordTimeScale(uint32_t percent) {
    g_percent = percent;
}
