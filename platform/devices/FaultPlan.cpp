#include "platform/devices/FaultPlan.h"

#include <charconv>

namespace kv::dev {

namespace {

// The whole text must be hex digits without a prefix: "2A" gives 42, while "0x2A" stops at the x
// and "100" exceeds a byte, so both fail.
bool ParseHex8(std::string_view s, uint8_t* out) {
    unsigned v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v > 0xFF) return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

// On "12x" the result is false although *out already holds 12, so callers must ignore it after a
// failure.
bool ParseU32(std::string_view s, uint32_t* out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), *out, 10);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// "OP:N" with OP in hexadecimal.
bool ParseOpcodeCount(std::string_view v, uint8_t* op, uint32_t* n) {
    size_t colon = v.find(':');
    if (colon == std::string_view::npos) return false;
    return ParseHex8(v.substr(0, colon), op) && ParseU32(v.substr(colon + 1), n);
}

}  // namespace

bool ParseFaultOption(std::string_view option, FaultPlan* plan) {
    size_t eq = option.find('=');
    std::string_view key = option.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? "" : option.substr(eq + 1);
    uint8_t op = 0;
    uint32_t n = 0;
    if (key == "busy" || key == "longwrite" || key == "formatting") {
        if (!ParseOpcodeCount(value, &op, &n)) return false;
        auto answer = key == "busy"        ? FaultPlan::Answer::Busy
                      : key == "longwrite" ? FaultPlan::Answer::LongWrite
                                           : FaultPlan::Answer::Formatting;
        plan->opcodeFaults.push_back({op, answer, n});
        return true;
    }
    if (key == "inprogress") {
        if (!ParseOpcodeCount(value, &op, &n)) return false;
        plan->inProgressPolls[op] = n;
        return true;
    }
    if (key == "trayopen") {
        if (!ParseOpcodeCount(value, &op, &n) || n == 0) return false;
        plan->trayOpenAfter = {op, n};
        return true;
    }
    if (key == "mediumerror" || key == "corrupt" || key == "readerror") {
        if (!ParseU32(value, &n)) return false;
        (key == "corrupt"     ? plan->corruptLbas
         : key == "readerror" ? plan->readErrorLbas
                              : plan->mediumErrorLbas)
            .push_back(n);
        return true;
    }
    if (!value.empty() || eq != std::string_view::npos) return false;
    if (key == "unitattention")
        plan->unitAttention = true;
    else if (key == "mediachanged")
        plan->mediaChanged = true;
    else if (key == "noconfig")
        plan->rejectGetConfiguration = true;
    else if (key == "blockdescriptor")
        plan->blockDescriptor = true;
    else if (key == "nopage30")
        plan->noPage30 = true;
    else if (key == "readonly")
        plan->readOnlyDrive = true;
    else
        return false;
    return true;
}

}  // namespace kv::dev
