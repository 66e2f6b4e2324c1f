// What the USB drive writes to its FunctionFS ep0 before the gadget is bound: one mass-storage
// interface (class 8, SCSI transparent command set, Bulk-Only Transport) with a bulk IN and a
// bulk OUT endpoint, at full and high speed, and its name. FunctionFS then creates ep1 (IN)
// and ep2 (OUT) in the descriptors' order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace usbdrive {

std::vector<std::uint8_t> MassStorageDescriptors();
std::vector<std::uint8_t> FunctionStrings(std::string_view interfaceName);

}  // namespace usbdrive
