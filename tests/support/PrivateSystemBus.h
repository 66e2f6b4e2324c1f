// A system bus of the test's own: a real dbus-daemon on a socket in a temporary folder, with
// python3-dbusmock's logind and upower templates on it when asked for. Programs reach it
// through DBUS_SYSTEM_BUS_ADDRESS=Address(); the machine's own bus is never touched.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"

struct sd_bus;

namespace testing_support {

// One inhibitor as logind lists it.
struct Inhibitor {
    std::string what, who, why, mode;
};

class PrivateSystemBus {
public:
    enum class Service { Logind, UPower };

    // Starts the bus and a mock of each service; a part that cannot start fails the test.
    explicit PrivateSystemBus(const std::vector<Service>& services);
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool Ready() const { return ready_; }
    std::string Address() const { return "unix:path=" + (folder_ / "system_bus_socket").string(); }
    // Every call the logind mock took, one line each: time, method, quoted arguments.
    std::vector<std::string> LogindCalls() const;
    // The inhibitors logind holds now.
    std::vector<Inhibitor> ListInhibitors() const;
    // Whether logind holds none within `bound`: it sees a released inhibitor when its end of
    // the descriptor hangs up, soon but not at once.
    bool NoInhibitorWithin(std::chrono::milliseconds bound) const;
    // UPower's OnBattery and its display device.
    void SetUPower(bool onBattery, bool batteryPresent, std::uint32_t type, double percentage) const;

private:
    pid_t Spawn(const std::vector<std::string>& arguments, const std::string& name);
    bool WaitForName(const char* name) const;
    sd_bus* Connect() const;

    TempFolder folder_;
    std::vector<pid_t> children_;
    bool ready_ = false;
};

}  // namespace testing_support
