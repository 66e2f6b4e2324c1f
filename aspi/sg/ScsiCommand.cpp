/*
 * Runs one SCSI command through the sg driver's SG_IO ioctl and turns the returned header into a
 * TransportResult. A failed ioctl, a non-zero host status or an unexpected driver status ends the
 * command as not completed, with an ASPI adapter status and a message. Otherwise the SCSI status
 * and the bytes moved are returned, plus the sense data on CHECK CONDITION.
 */
#include "ScsiCommand.h"

#include <scsi/sg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "AdapterStatus.h"
#include "platform/SystemWords.h"

namespace sgaspi {

namespace {

using aspi_common::Direction;
using aspi_common::TransportEnd;
using aspi_common::TransportResult;

// Room for descriptor-format sense with several descriptors.
constexpr std::size_t kSenseBufferSize = 64;

// The residual count as a number of bytes within the transfer (drivers have reported it
// negative or past the length).
unsigned UnsentBytes(const sg_io_hdr_t& header) {
    if (header.resid <= 0) return 0;
    // A negative resid counts as 0, and resid 5000 on a dxfer_len of 4096 counts as 4096 unsent.
    return std::min<unsigned>(static_cast<unsigned>(header.resid), header.dxfer_len);
}

// These errors are taken as the device leaving the system, and are reported as Gone rather than
// Failed.
bool IsVanishedDevice(int error) { return error == ENODEV || error == ENXIO || error == EIO; }

}  // namespace

TransportResult RunScsiCommand(SystemCalls& system, int fd, const aspi_common::TransportCommand& command) {
    std::array<std::uint8_t, aspi::kCdbSize> cdb{};
    std::copy(command.cdb.begin(), command.cdb.end(), cdb.begin());
    std::array<std::uint8_t, kSenseBufferSize> senseBuffer{};

    sg_io_hdr_t header{};
    header.interface_id = 'S';
    // cmd_len limits the driver to the command's own bytes of the zero-filled array.
    header.cmd_len = static_cast<unsigned char>(command.cdb.size());
    header.cmdp = cdb.data();
    header.mx_sb_len = senseBuffer.size();
    header.sbp = senseBuffer.data();
    header.dxfer_len = command.length;
    // A zero-length transfer passes no data pointer.
    header.dxferp = command.length == 0 ? nullptr : command.data;
    header.dxfer_direction = command.direction == Direction::None ? SG_DXFER_NONE
                             : command.direction == Direction::Out ? SG_DXFER_TO_DEV
                                                                   : SG_DXFER_FROM_DEV;
    // The sg driver takes its timeout in milliseconds, so the command's timeout is converted to
    // that unit.
    header.timeout = static_cast<unsigned>(std::chrono::milliseconds(command.timeout).count());

    const int ioctlResult = system.Ioctl(fd, SG_IO, &header);
    if (ioctlResult < 0) {
        const int error = -ioctlResult;
        if (IsVanishedDevice(error)) {
            return TransportResult::NotCompleted(TransportEnd::Gone, HASTAT_OK,
                                                 "the device has gone away (" + platform::SystemWords(error) + ")");
        }
        return TransportResult::NotCompleted(TransportEnd::Failed, HASTAT_PHASE_ERR,
                                             "SG_IO failed: " + platform::SystemWords(error));
    }
    // For example, a length of 2048 with a resid of 512 gives 1536 bytes moved.
    const std::uint32_t moved = command.length - UnsentBytes(header);
    if (header.host_status != DID_OK) {
        TransportResult result = TransportResult::NotCompleted(
            TransportEnd::Failed, AdapterStatusForHost(header.host_status), DescribeHostStatus(header.host_status));
        // A host failure still reports the bytes moved, which the driver-status failures below do
        // not.
        result.moved = moved;
        return result;
    }
    // Only the low four bits of driver_status are compared. DRIVER_SENSE alone still counts as
    // completion, since the SCSI status carries the outcome.
    const unsigned driverStatus = header.driver_status & 0x0F;
    if (driverStatus == DRIVER_TIMEOUT) {
        return TransportResult::NotCompleted(TransportEnd::TimedOut, HASTAT_COMMAND_TIMEOUT,
                                             "the command timed out in the sg driver");
    }
    if (driverStatus != 0 && driverStatus != DRIVER_SENSE) {
        return TransportResult::NotCompleted(TransportEnd::Failed, HASTAT_PHASE_ERR,
                                             "the sg driver reported status " + std::to_string(header.driver_status));
    }

    TransportResult result;
    result.end = TransportEnd::Completed;
    result.scsiStatus = header.status;
    result.moved = moved;
    if (header.status == aspi::STATUS_CHKCOND) {
        // The sense length written by the driver is clipped to the 64-byte buffer before it is
        // passed on.
        result.SetSense(std::span(senseBuffer.data(), std::min<std::size_t>(header.sb_len_wr, senseBuffer.size())));
    }
    return result;
}

}  // namespace sgaspi
