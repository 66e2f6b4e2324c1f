/*
 * Opens the system bus with a bound on every method call on it, and turns a failed call into text
 * for a log line.
 */
#include "power/posix/SystemBus.h"
#include "platform/SystemWords.h"

#include <cstdint>
#include <cstring>

namespace power::bus {

namespace {

// A reply within this bound or none: logind and UPower answer in milliseconds.
constexpr std::uint64_t kCallBoundMicroseconds = 5'000'000;

// sd-bus reports failures as negative errno values, so -13 is looked up as 13.
std::string SystemText(int code) { return platform::SystemWords(code < 0 ? -code : code); }

}  // namespace

std::string CallError::Text(int code) const {
    if (sd_bus_error_is_set(&error_) == 0) return SystemText(code);
    std::string text = error_.name;
    if (error_.message != nullptr) text += std::string(": ") + error_.message;
    return text;
}

Bus OpenSystemBus(std::string& why) {
    sd_bus* opened = nullptr;
    const int code = sd_bus_open_system(&opened);
    if (code < 0) {
        why = "no system bus (" + SystemText(code) + ")";
        return {};
    }
    Bus bus(opened);
    // Set once here, the bound covers every call later made through this bus.
    sd_bus_set_method_call_timeout(bus.get(), kCallBoundMicroseconds);
    return bus;
}

}  // namespace power::bus
