// The system bus through sd-bus, for the few short calls the power check and the sleep hold
// make: owned handles, an error that frees itself, and its text for a log line.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

namespace power::bus {

struct CloseBus {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, CloseBus>;

struct UnrefMessage {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, UnrefMessage>;

// A call's error, freed when it goes.
class CallError {
public:
    CallError() = default;
    ~CallError() { sd_bus_error_free(&error_); }
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;

    sd_bus_error* get() { return &error_; }
    // The bus's name and message for the error, or the system's text for `code` (a negative
    // errno, as sd-bus returns it) when the bus said nothing.
    std::string Text(int code) const;

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The system bus (DBUS_SYSTEM_BUS_ADDRESS when set), with a short bound on each call: a
// service that hangs must not hold up an update. Empty, with `why` set, when there is none.
Bus OpenSystemBus(std::string& why);

}  // namespace power::bus
