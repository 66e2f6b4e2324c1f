// The pass-through layer's transport: the CD/DVD devices \\.\CdRom0, \\.\CdRom1, ... as drives,
// each command carried by one IOCTL_SCSI_PASS_THROUGH_DIRECT.
#pragma once

#include <windows.h>
#include <ntddscsi.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "DriveClaim.h"
#include "PassThrough.h"
#include "Transport.h"

namespace sptiaspi {

// \\.\CdRom0 to \\.\CdRom31 are tried; numbers may have gaps.
inline constexpr unsigned kCdRomNumbers = 32;
// The longest transfer when the adapter does not say (the program sends at most 64 KiB).
inline constexpr std::uint32_t kDefaultMaxTransfer = aspi_common::kDefaultMaxTransfer;

class SptiTransport final : public aspi_common::Transport {
public:
    // `diagnostics` receives what the layer could not do for a drive and the user should know.
    SptiTransport(DeviceIo& io, std::ostream& diagnostics) : io_(io), diagnostics_(diagnostics) {}
    ~SptiTransport() override;
    SptiTransport(const SptiTransport&) = delete;
    SptiTransport& operator=(const SptiTransport&) = delete;

    aspi_common::TransportBus ListDrives() override;
    aspi_common::TransportResult Execute(std::size_t drive, const aspi_common::TransportCommand& command) override;
    // False once the drive has gone away; \\.\CdRomN does not come back under the same handle.
    bool Present(std::size_t drive) override { return !devices_.at(drive).gone; }
    // Takes the drive's disc and the class driver's exclusive lock (DriveClaim.h), or gives
    // them back.
    base::Result<base::Done> Claim(std::size_t drive, bool claim) override;

private:
    struct Device {
        std::wstring path;
        unsigned number = 0;  // of \\.\CdRom<number>
        HANDLE handle = INVALID_HANDLE_VALUE;
        SCSI_ADDRESS address{};
        std::uint32_t maxTransfer = kDefaultMaxTransfer;
        std::uint16_t alignmentMask = 0;
        bool gone = false;
        bool claimed = false;
        HeldDrive held;  // while claimed
    };

    // Opens \\.\CdRom<number>; false when there is none, or it cannot be used (with the reason
    // in `why` when it is worth telling).
    bool OpenDevice(unsigned number, Device& device, std::string& why);

    DeviceIo& io_;
    std::ostream& diagnostics_;
    std::vector<Device> devices_;  // drive i
    AlignedBuffer buffer_;
};

}  // namespace sptiaspi
