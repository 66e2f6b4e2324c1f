// Taking a drive for the program alone while its firmware is written: its block device (the
// /dev/srN of the same SCSI device) opened exclusively. The kernel then refuses mounts and
// other exclusive openers of it, and stops polling it for media, until it is closed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "SgDevice.h"
#include "SystemCalls.h"

namespace sgaspi {

inline constexpr const char* kMountInfo = "/proc/self/mountinfo";

struct BlockClaim {
    int fd = -1;                        // the exclusive descriptor; -1 when none is held
    std::string node;                   // "/dev/sr0"; empty when the device has no block device
    std::optional<std::string> refused;  // why it could not be taken, in a few words
};

// The block device of an sg device ("sr0"), from the SCSI device's block folder in sysfs;
// nothing when it has none (the sr driver is not loaded, or does not drive this device).
std::optional<std::string> BlockDeviceOf(SystemCalls& system, const SgDevice& device);

// Opens the device's block device read-write, non-blocking and exclusive. A device without one
// has nothing to take: fd -1, no node, not refused.
BlockClaim TakeExclusively(SystemCalls& system, const SgDevice& device);

// Where a filesystem on the block device `name` ("sr0", number "11:0") is mounted, from the
// mount table in the format of /proc/self/mountinfo; the first such mount point.
std::optional<std::string> MountPointIn(std::string_view mountInfo, std::string_view name, std::string_view number);

}  // namespace sgaspi
