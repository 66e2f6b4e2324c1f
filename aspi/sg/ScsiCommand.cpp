#include "ScsiCommand.h"

#include <scsi/sg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "AdapterStatus.h"
#include "protocol/CommandSet.h"

namespace sgaspi {

namespace {

constexpr std::uint8_t kStatusBusy = 0x08;

// Room for descriptor-format sense with several descriptors.
constexpr std::size_t kSenseBufferSize = 64;

std::uint8_t Direction(const aspi::SRB_ExecSCSICmd& request) {
    return request.SRB_Flags & (aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT);
}

// The residual count as a number of bytes within the transfer (drivers have reported it
// negative or past the length).
unsigned UnsentBytes(const sg_io_hdr_t& header) {
    if (header.resid <= 0) return 0;
    return std::min<unsigned>(static_cast<unsigned>(header.resid), header.dxfer_len);
}

bool IsVanishedDevice(int error) { return error == ENODEV || error == ENXIO || error == EIO; }

ScsiOutcome Failure(std::uint8_t status, std::uint8_t adapterStatus, std::string problem) {
    ScsiOutcome outcome;
    outcome.status = status;
    outcome.adapterStatus = adapterStatus;
    outcome.problem = std::move(problem);
    return outcome;
}

std::string BytesMoved(unsigned length, unsigned resid) {
    return std::to_string(length - resid) + " of " + std::to_string(length) + " bytes";
}

ScsiOutcome Interpret(int ioctlResult, const sg_io_hdr_t& header, std::span<const std::uint8_t> senseBuffer,
                      bool dataOut, bool wholeReply) {
    if (ioctlResult < 0) {
        const int error = -ioctlResult;
        if (IsVanishedDevice(error)) {
            return Failure(aspi::SS_NO_DEVICE, HASTAT_OK,
                           std::string("the device has gone away (") + std::strerror(error) + ")");
        }
        return Failure(aspi::SS_ERR, HASTAT_PHASE_ERR, std::string("SG_IO failed: ") + std::strerror(error));
    }
    if (header.host_status != DID_OK) {
        return Failure(aspi::SS_ERR, AdapterStatusForHost(header.host_status), DescribeHostStatus(header.host_status));
    }
    const unsigned driverStatus = header.driver_status & 0x0F;
    if (driverStatus != 0 && driverStatus != DRIVER_SENSE) {
        const bool timedOut = driverStatus == DRIVER_TIMEOUT;
        return Failure(aspi::SS_ERR, timedOut ? HASTAT_COMMAND_TIMEOUT : HASTAT_PHASE_ERR,
                       timedOut ? std::string("the command timed out in the sg driver")
                                : "the sg driver reported status " + std::to_string(header.driver_status));
    }

    ScsiOutcome outcome;
    outcome.targetStatus = header.status;
    if (header.status == aspi_common::kStatusGood) {
        const unsigned resid = UnsentBytes(header);
        // A device that took fewer bytes than it was sent and still says GOOD has not stored
        // what the caller meant to write.
        if (dataOut && resid > 0) {
            return Failure(aspi::SS_ERR, HASTAT_DO_DU, "the device took only " + BytesMoved(header.dxfer_len, resid));
        }
        // A short reply to a read whose length the program relies on is no reply.
        if (!dataOut && wholeReply && resid > 0) {
            return Failure(aspi::SS_ERR, HASTAT_DO_DU, "the device sent only " + BytesMoved(header.dxfer_len, resid));
        }
        outcome.status = aspi::SS_COMP;
        return outcome;
    }
    outcome.status = aspi::SS_ERR;
    if (header.status == aspi::STATUS_CHKCOND) {
        const std::size_t written = std::min<std::size_t>(header.sb_len_wr, senseBuffer.size());
        outcome.sense = aspi_common::ToFixedSense(senseBuffer.first(written));
    } else {
        outcome.problem = header.status == kStatusBusy ? std::string("the device is busy")
                                                       : "the device answered with SCSI status " +
                                                             std::to_string(header.status);
    }
    return outcome;
}

}  // namespace

unsigned CommandTimeoutMs(std::span<const std::uint8_t> cdb) {
    return static_cast<unsigned>(std::chrono::milliseconds(aspi_rules::CommandTimeout(cdb)).count());
}

ScsiOutcome RunScsiCommand(SystemCalls& system, int fd, const aspi::SRB_ExecSCSICmd& request) {
    std::array<std::uint8_t, aspi::kCdbSize> cdb{};
    std::copy_n(request.CDBByte, request.SRB_CDBLen, cdb.begin());
    std::array<std::uint8_t, kSenseBufferSize> senseBuffer{};

    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.cmd_len = request.SRB_CDBLen;
    header.cmdp = cdb.data();
    header.mx_sb_len = senseBuffer.size();
    header.sbp = senseBuffer.data();
    header.dxfer_len = request.SRB_BufLen;
    header.dxferp = request.SRB_BufLen == 0 ? nullptr : request.SRB_BufPointer;
    const bool dataOut = request.SRB_BufLen > 0 && Direction(request) == aspi::SRB_DIR_OUT;
    header.dxfer_direction = request.SRB_BufLen == 0 ? SG_DXFER_NONE : dataOut ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
    header.timeout = CommandTimeoutMs(std::span(cdb.data(), request.SRB_CDBLen));

    const int result = system.Ioctl(fd, SG_IO, &header);
    // Bytes the device did not send read as zeros, never as what the buffer held before.
    if (!dataOut && request.SRB_BufLen > 0) {
        const unsigned unsent = result < 0 ? request.SRB_BufLen : UnsentBytes(header);
        std::fill_n(request.SRB_BufPointer + (request.SRB_BufLen - unsent), unsent, 0);
    }
    return Interpret(result, header, senseBuffer, dataOut, commandset::NeedsWholeReply(cdb.data(), request.SRB_CDBLen));
}

}  // namespace sgaspi
