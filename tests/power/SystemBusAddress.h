// Points this test process's sd-bus at a bus of the test's choosing (DBUS_SYSTEM_BUS_ADDRESS)
// for as long as it lives, so that the machine's own bus never decides a test.
#pragma once

#include <stdlib.h>

#include <string>

namespace power_tests {

// No bus listens here: connecting fails at once.
inline constexpr const char* kNoBus = "unix:path=/nonexistent/mavrek-tests/system_bus_socket";

class SystemBusAddress {
public:
    explicit SystemBusAddress(const std::string& address) { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }
    ~SystemBusAddress() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
    SystemBusAddress(const SystemBusAddress&) = delete;
    SystemBusAddress& operator=(const SystemBusAddress&) = delete;
};

}  // namespace power_tests
