// The SG_IO layer's transport: the sg devices in sysfs as drives, each command carried by one
// SG_IO ioctl, and a drive that leaves the bus followed to where it comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include "DeviceDiscovery.h"
#include "SgDevice.h"
#include "SystemCalls.h"
#include "Transport.h"

namespace sgaspi {

// How long a drive that left the bus (a USB drive restarting after a download) may take to come
// back before a request to it fails; well inside the program's own wait for a command.
inline constexpr std::chrono::seconds kComeBackBound{30};
inline constexpr std::chrono::milliseconds kComeBackPoll{250};

class SgTransport final : public aspi_common::Transport {
public:
    // `diagnostics` receives what the transport tells by itself (a drive that came back).
    SgTransport(SystemCalls& system, std::ostream& diagnostics);
    ~SgTransport() override;
    SgTransport(const SgTransport&) = delete;
    SgTransport& operator=(const SgTransport&) = delete;

    aspi_common::TransportBus ListDrives() override;
    aspi_common::TransportResult Execute(std::size_t drive, const aspi_common::TransportCommand& command) override;
    // False once the drive has left the bus and did not come back in time.
    bool Present(std::size_t drive) override { return !devices_.at(drive).gone; }

private:
    struct Device {
        SgDevice sg;
        int fd = -1;
        bool gone = false;
    };

    // After the device has left the bus: waits, within kComeBackBound, for a device at the same
    // place with the same vendor and product, and binds the drive to it. False when none came.
    bool FollowReturningDevice(Device& device);

    SystemCalls& system_;
    std::ostream& diagnostics_;
    std::vector<Device> devices_;  // drive i
};

}  // namespace sgaspi
