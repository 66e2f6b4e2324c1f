// The SG_IO layer's transport: the sg devices in sysfs as drives, each command carried by one
// SG_IO ioctl, and a drive that leaves the bus followed to where it comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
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
// How long a returning drive that was taken for its update may take to get its block device
// again after its sg device is back.
inline constexpr std::chrono::seconds kBlockDeviceBound{5};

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
    // Takes the drive's block device exclusively (DriveClaim.h), or closes it again. A drive
    // without a block device has nothing to take: that is explained once, and not refused.
    base::Result<base::Done> Claim(std::size_t drive, bool claim) override;

private:
    struct Device {
        SgDevice sg;
        int fd = -1;
        bool gone = false;
        bool claimed = false;  // taken for the program; blockFd is -1 when there was nothing to take
        int blockFd = -1;
    };

    void Release(Device& device);
    // After the drive came back as another device: takes the new block device, since a claim
    // holds until the drive's update ends.
    void ClaimAgain(Device& device);

    // After the device has left the bus: waits, within kComeBackBound, for a device at the same
    // place with the same vendor and product, and binds the drive to it. False when none came.
    bool FollowReturningDevice(Device& device);

    SystemCalls& system_;
    std::ostream& diagnostics_;
    std::vector<Device> devices_;  // drive i
};

}  // namespace sgaspi
