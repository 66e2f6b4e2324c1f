// One SRB_ExecSCSICmd sent over SG_IO: the checks before sending, the timeout, and how the
// ioctl result, host status, driver status and SCSI status turn into an ASPI outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "RequestRules.h"
#include "ScsiOutcome.h"
#include "SystemCalls.h"
#include "protocol/AspiInterface.h"

namespace sgaspi {

// The timeouts of every layer of ours, in the sg driver's milliseconds.
inline constexpr unsigned kCommandTimeoutMs = std::chrono::milliseconds(aspi_rules::kCommandTimeout).count();
inline constexpr unsigned kFlashCommitTimeoutMs = std::chrono::milliseconds(aspi_rules::kFlashCommitTimeout).count();

unsigned CommandTimeoutMs(std::span<const std::uint8_t> cdb);

using aspi_rules::RequestProblem;

using aspi_common::ScsiOutcome;

// Sends the request (already checked) on the open sg descriptor and waits for it to finish.
ScsiOutcome RunScsiCommand(SystemCalls& system, int fd, const aspi::SRB_ExecSCSICmd& request);

}  // namespace sgaspi
