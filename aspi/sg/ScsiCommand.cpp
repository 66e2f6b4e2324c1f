#include "ScsiCommand.h"

#include <scsi/sg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "AdapterStatus.h"
#include "drive/CommandSet.h"

namespace sgaspi {

namespace {

constexpr std::uint8_t kStatusGood = 0x00;
constexpr std::uint8_t kStatusBusy = 0x08;

// Room for descriptor-format sense with several descriptors.
constexpr std::size_t kSenseBufferSize = 64;

std::uint8_t Direction(const aspi::SRB_ExecSCSICmd& request) {
    return request.SRB_Flags & (aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT);
}

bool IsVanishedDevice(int error) { return error == ENODEV || error == ENXIO || error == EIO; }

ScsiOutcome Failure(std::uint8_t status, std::uint8_t adapterStatus, std::string problem) {
    ScsiOutcome outcome;
    outcome.status = status;
    outcome.adapterStatus = adapterStatus;
    outcome.problem = std::move(problem);
    return outcome;
}

ScsiOutcome Interpret(int ioctlResult, const sg_io_hdr_t& header, std::span<const std::uint8_t> senseBuffer,
                      bool dataOut) {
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
    if (header.status == kStatusGood) {
        // A device that took fewer bytes than it was sent and still says GOOD has not stored
        // what the caller meant to write.
        if (dataOut && header.resid > 0) {
            return Failure(aspi::SS_ERR, HASTAT_DO_DU,
                           "the device took only " + std::to_string(header.dxfer_len - header.resid) + " of " +
                               std::to_string(header.dxfer_len) + " bytes");
        }
        outcome.status = aspi::SS_COMP;
        return outcome;
    }
    outcome.status = aspi::SS_ERR;
    if (header.status == aspi::STATUS_CHKCOND) {
        const std::size_t written = std::min<std::size_t>(header.sb_len_wr, senseBuffer.size());
        outcome.sense = ToFixedSense(senseBuffer.first(written));
    } else {
        outcome.problem = header.status == kStatusBusy ? std::string("the device is busy")
                                                       : "the device answered with SCSI status " +
                                                             std::to_string(header.status);
    }
    return outcome;
}

}  // namespace

unsigned CommandTimeoutMs(std::span<const std::uint8_t> cdb) {
    const bool completesDownload =
        cdb.size() >= 3 && cdb[0] == commandset::kVendorUnique && cdb[1] == commandset::kDownloadGroup &&
        (cdb[2] == commandset::kCommitImage || cdb[2] == commandset::kFinishDownload);
    return completesDownload ? kFlashCommitTimeoutMs : kCommandTimeoutMs;
}

std::optional<std::string> RequestProblem(const aspi::SRB_ExecSCSICmd& request, std::uint32_t maxTransfer) {
    if (request.SRB_CDBLen < 1 || request.SRB_CDBLen > aspi::kCdbSize) {
        return "a CDB length of " + std::to_string(request.SRB_CDBLen) + " (it must be 1 to 16)";
    }
    const std::uint8_t direction = Direction(request);
    if (direction == (aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT)) return std::string("both data directions at once");
    if (request.SRB_BufLen == 0) return std::nullopt;
    if (request.SRB_BufPointer == nullptr) {
        return std::to_string(request.SRB_BufLen) + " bytes of data without a buffer";
    }
    if (direction == 0) return std::to_string(request.SRB_BufLen) + " bytes of data without a direction";
    if (request.SRB_BufLen > maxTransfer) {
        return "a transfer of " + std::to_string(request.SRB_BufLen) + " bytes; the device accepts at most " +
               std::to_string(maxTransfer);
    }
    return std::nullopt;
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
    return Interpret(result, header, senseBuffer, dataOut);
}

}  // namespace sgaspi
