// One SRB_ExecSCSICmd sent over SG_IO: the checks before sending, the timeout, and how the
// ioctl result, host status, driver status and SCSI status turn into an ASPI outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "SenseData.h"
#include "SystemCalls.h"
#include "drive/AspiInterface.h"

namespace sgaspi {

// Most commands finish in seconds; a drive that spins up or erases a flash sector may take
// tens. Completing the image download (0xF3 0x0F 0x80 / 0x83) programs the whole flash and gets
// longer. Both stay below the program's own 200 s wait, so the layer always answers first, and
// a timeout makes the kernel abort the command and reset the device: it must not come early.
inline constexpr unsigned kCommandTimeoutMs = 120'000;
inline constexpr unsigned kFlashCommitTimeoutMs = 180'000;

unsigned CommandTimeoutMs(std::span<const std::uint8_t> cdb);

// Why a request cannot be sent as it is (a CDB length outside 1..16, both directions, data
// without a buffer or without a direction, more data than the device accepts), or nothing.
std::optional<std::string> RequestProblem(const aspi::SRB_ExecSCSICmd& request, std::uint32_t maxTransfer);

struct ScsiOutcome {
    std::uint8_t status = aspi::SS_ERR;
    std::uint8_t adapterStatus = 0;  // SRB_HaStat
    std::uint8_t targetStatus = 0;   // SRB_TargStat: the SCSI status byte
    FixedSense sense{};              // this command's sense data; zero when it brought none
    std::string problem;             // a transport failure worth telling; empty otherwise
};

// Sends the request (already checked) on the open sg descriptor and waits for it to finish.
ScsiOutcome RunScsiCommand(SystemCalls& system, int fd, const aspi::SRB_ExecSCSICmd& request);

}  // namespace sgaspi
