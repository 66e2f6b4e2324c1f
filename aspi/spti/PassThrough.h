// One command carried with IOCTL_SCSI_PASS_THROUGH_DIRECT: the aligned buffer the device
// transfers through, and how the request's outcome and the SCSI status turn into the
// transport's result.
#pragma once

#include <windows.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "RequestRules.h"
#include "Transport.h"
#include "protocol/AspiInterface.h"

namespace sptiaspi {

// The timeouts of every layer of ours, in the pass-through interface's seconds.
inline constexpr unsigned kCommandTimeoutSeconds = aspi_rules::kCommandTimeout.count();
inline constexpr unsigned kFlashCommitTimeoutSeconds = aspi_rules::kFlashCommitTimeout.count();

// SCSI_PASS_THROUGH_DIRECT with room for the sense data after it, as the request travels.
struct PassThroughBlock {
    SCSI_PASS_THROUGH_DIRECT header;
    ULONG filler;  // keeps the sense bytes apart from the header on every alignment
    UCHAR sense[32];
};

// A buffer whose start meets the adapter's alignment (a page, which meets every mask).
class AlignedBuffer {
public:
    static constexpr std::size_t kAlignment = 4096;
    // At least `size` bytes, aligned; the contents are not kept when it grows.
    std::uint8_t* Reserve(std::size_t size);

private:
    std::vector<std::uint8_t> storage_;
};

// Sends the command (already checked) to the open device, moving the data through `buffer`.
aspi_common::TransportResult RunPassThrough(DeviceIo& io, HANDLE device, const SCSI_ADDRESS& address,
                                            const aspi_common::TransportCommand& command, AlignedBuffer& buffer);

}  // namespace sptiaspi
