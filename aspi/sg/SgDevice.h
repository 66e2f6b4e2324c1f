// One SCSI generic device as sysfs describes it.
#pragma once

#include <cstdint>
#include <string>

namespace sgaspi {

// Where the Linux SCSI mid-layer places a device: host:channel:target:lun.
struct ScsiAddress {
    unsigned host = 0;
    unsigned channel = 0;
    unsigned target = 0;
    unsigned lun = 0;
};

struct SgDevice {
    std::string name;  // "sg0"
    std::string node;  // "/dev/sg0"
    ScsiAddress address;
    std::uint8_t type = 0x1F;  // peripheral device type; 0x1F: unknown
    std::string vendor;
    std::string model;
    std::string revision;
    // Where the device sits, up to the port its SCSI host hangs on (the sysfs path before
    // "/host"): a drive that leaves the bus and comes back as another host and sg node comes
    // back at the same place. Empty when sysfs does not tell.
    std::string place;

    // "/dev/sg0 (HL-DT-ST DVDRAM GH24NSD1 at SCSI 2:0:0:0)", for messages.
    std::string Describe() const;
};

}  // namespace sgaspi
