// One SRB_ExecSCSICmd sent with IOCTL_SCSI_PASS_THROUGH_DIRECT: the checks before sending, the
// timeout, the aligned buffer the device transfers into, and how the request's outcome and the
// SCSI status turn into an ASPI outcome.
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
#include "SenseData.h"
#include "drive/AspiInterface.h"

namespace sptiaspi {

// The same per-command timeouts as the Linux layer: most commands finish in seconds, completing
// the image download (0xF3 0x0F 0x80 / 0x83) programs the whole flash. Both stay below the
// program's own 200 s wait, so the layer always answers first.
inline constexpr unsigned kCommandTimeoutSeconds = 120;
inline constexpr unsigned kFlashCommitTimeoutSeconds = 180;

unsigned CommandTimeoutSeconds(std::span<const std::uint8_t> cdb);

// Why a request cannot be sent as it is (a CDB length outside 1..16, both directions, data
// without a buffer or without a direction, more data than the adapter accepts), or nothing.
std::optional<std::string> RequestProblem(const aspi::SRB_ExecSCSICmd& request, std::uint32_t maxTransfer);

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

struct ScsiOutcome {
    std::uint8_t status = aspi::SS_ERR;
    std::uint8_t adapterStatus = 0;  // SRB_HaStat
    std::uint8_t targetStatus = 0;   // SRB_TargStat: the SCSI status byte
    sgaspi::FixedSense sense{};      // this command's sense data; zero when it brought none
    std::string problem;             // a failure worth telling; empty otherwise
};

// Sends the request (already checked) to the open device, moving the data through `buffer`.
ScsiOutcome RunPassThrough(DeviceIo& io, HANDLE device, const SCSI_ADDRESS& address, aspi::SRB_ExecSCSICmd& request,
                           AlignedBuffer& buffer);

}  // namespace sptiaspi
