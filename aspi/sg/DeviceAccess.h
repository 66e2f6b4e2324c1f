// Opening an sg device for commands, the longest transfer it accepts, and the words for a
// device that cannot be opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "SgDevice.h"
#include "SystemCalls.h"

namespace sgaspi {

// We ask the sg driver for a reserved buffer of this size when a device is opened. The
// driver caps the grant at what the device's request queue accepts (its max_sectors), so the
// size it reports back is the longest transfer we send; every transfer of the program (at
// most its 64 KiB buffer) then fits the preallocated buffer.
inline constexpr std::uint32_t kRequestedTransferSize = 65536;
// What an sg descriptor starts with when the driver cannot tell us its reserved size.
inline constexpr std::uint32_t kSgDefaultReservedSize = 32768;

struct DeviceHandle {
    int fd = -1;
    std::uint32_t maxTransfer = 0;
};

// Opens the device read-write and non-blocking (the kernel refuses vendor commands on a
// read-only descriptor of a process without CAP_SYS_RAWIO); -errno when it cannot.
int OpenForCommands(SystemCalls& system, const SgDevice& device);

// The longest transfer the open device accepts; see kRequestedTransferSize.
std::uint32_t AcceptedTransferLength(SystemCalls& system, int fd);

// Why the device could not be opened, and what the user can do about it.
std::string DescribeOpenFailure(SystemCalls& system, const SgDevice& device, int error);

}  // namespace sgaspi
