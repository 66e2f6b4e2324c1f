// One command carried over SG_IO: its timeout in the sg driver's milliseconds, and how the
// ioctl result, the host status, the driver status and the SCSI status turn into the
// transport's result.
#pragma once

#include "SystemCalls.h"
#include "Transport.h"

namespace sgaspi {

// Sends the command (already checked) on the open sg descriptor and waits for it to finish.
aspi_common::TransportResult RunScsiCommand(SystemCalls& system, int fd, const aspi_common::TransportCommand& command);

}  // namespace sgaspi
