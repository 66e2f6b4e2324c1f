// Finds the SCSI generic devices in sysfs and numbers their hosts as ASPI adapters.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "SgDevice.h"
#include "SystemCalls.h"

namespace sgaspi {

inline constexpr const char* kScsiGenericClass = "/sys/class/scsi_generic";
inline constexpr const char* kBlockClass = "/sys/class/block";

// ASPI numbers adapters and targets with one byte, and the adapter count and the target count
// of an adapter are bytes too.
inline constexpr unsigned kMaxAdapters = 255;
inline constexpr unsigned kMaxTargetId = 254;

struct SgInventory {
    // Adapter n is the Linux SCSI host hosts[n]; ascending, one per host that carries an sg
    // device.
    std::vector<unsigned> hosts;
    // Every sg device whose address could be read, in ascending address order.
    std::vector<SgDevice> devices;
};

// "H:C:T:L", the last path component of an sg device's device link.
std::optional<ScsiAddress> ParseScsiAddress(std::string_view linkTarget);

// The part of an sg device's sysfs path before its SCSI host ("…/usb1/1-1/1-1:1.0" of
// "…/usb1/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0/scsi_generic/sg0"), or "" when there is none.
std::string PlaceOf(std::string_view devicePath);

// Reads /sys/class/scsi_generic. When it is missing while CD/DVD block devices (sr*) exist,
// says on `diagnostics` that the sg module is not loaded.
SgInventory DiscoverSgDevices(SystemCalls& system, std::ostream& diagnostics);

}  // namespace sgaspi
