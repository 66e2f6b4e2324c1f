#include "PassThrough.h"

#include <algorithm>
#include <cstring>

#include "protocol/CommandSet.h"

namespace sptiaspi {

namespace {

constexpr std::uint8_t kStatusBusy = 0x08;

std::uint8_t Direction(const aspi::SRB_ExecSCSICmd& request) {
    return request.SRB_Flags & (aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT);
}

std::string SystemText(DWORD code) {
    char* buffer = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return (text.empty() ? std::string("error") : text) + " (Windows error " + std::to_string(code) + ")";
}

}  // namespace

std::uint8_t* AlignedBuffer::Reserve(std::size_t size) {
    if (storage_.size() < size + kAlignment) storage_.assign(size + kAlignment, 0);
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    const std::uintptr_t aligned = (address + kAlignment - 1) & ~static_cast<std::uintptr_t>(kAlignment - 1);
    return storage_.data() + (aligned - address);
}

ScsiOutcome RunPassThrough(DeviceIo& io, HANDLE device, const SCSI_ADDRESS& address, aspi::SRB_ExecSCSICmd& request,
                           AlignedBuffer& buffer) {
    const std::uint8_t direction = Direction(request);
    const std::uint32_t length = request.SRB_BufLen;
    std::uint8_t* data = length > 0 ? buffer.Reserve(length) : nullptr;
    if (direction == aspi::SRB_DIR_OUT && length > 0) std::memcpy(data, request.SRB_BufPointer, length);

    PassThroughBlock block{};
    block.header.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    block.header.PathId = address.PathId;
    block.header.TargetId = address.TargetId;
    block.header.Lun = address.Lun;
    block.header.CdbLength = request.SRB_CDBLen;
    block.header.SenseInfoLength = sizeof block.sense;
    block.header.DataIn = length == 0                           ? SCSI_IOCTL_DATA_UNSPECIFIED
                          : direction == aspi::SRB_DIR_IN ? SCSI_IOCTL_DATA_IN
                                                          : SCSI_IOCTL_DATA_OUT;
    block.header.DataTransferLength = length;
    block.header.TimeOutValue =
        static_cast<ULONG>(aspi_rules::CommandTimeout(std::span(request.CDBByte, request.SRB_CDBLen)).count());
    block.header.DataBuffer = data;
    block.header.SenseInfoOffset = offsetof(PassThroughBlock, sense);
    std::memcpy(block.header.Cdb, request.CDBByte, request.SRB_CDBLen);

    ScsiOutcome outcome;
    DWORD returned = 0;
    DWORD error = ERROR_SUCCESS;
    if (!io.Control(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block, returned,
                    error)) {
        // Nothing came back: the whole reply reads as zeros.
        if (direction == aspi::SRB_DIR_IN && length > 0) std::memset(request.SRB_BufPointer, 0, length);
        outcome.status = aspi::SS_ERR;
        switch (error) {
            case ERROR_SEM_TIMEOUT:
            case ERROR_TIMEOUT:
                outcome.adapterStatus = aspi::HASTAT_COMMAND_TIMEOUT;
                outcome.problem = "the command timed out";
                break;
            case ERROR_ACCESS_DENIED:
                outcome.adapterStatus = aspi::HASTAT_PHASE_ERR;
                outcome.problem = "access is denied; vendor commands need administrator rights (start Mavrek with "
                                  "\"Run as administrator\")";
                break;
            case ERROR_DEVICE_NOT_CONNECTED:
            case ERROR_NOT_READY:
            case ERROR_DEV_NOT_EXIST:
                outcome.adapterStatus = aspi::HASTAT_SEL_TO;
                outcome.problem = "the device did not answer: " + SystemText(error);
                break;
            default:
                outcome.adapterStatus = aspi::HASTAT_PHASE_ERR;
                outcome.problem = "the pass-through request failed: " + SystemText(error);
                break;
        }
        return outcome;
    }

    // The transferred length comes back in DataTransferLength; never more than was asked.
    // Bytes the device did not send read as zeros, never as what the buffer held before.
    const std::uint32_t transferred = std::min<std::uint32_t>(block.header.DataTransferLength, length);
    if (direction == aspi::SRB_DIR_IN && length > 0) {
        std::memcpy(request.SRB_BufPointer, data, transferred);
        std::memset(request.SRB_BufPointer + transferred, 0, length - transferred);
    }

    outcome.targetStatus = block.header.ScsiStatus;
    if (block.header.ScsiStatus == aspi_common::kStatusGood) {
        const std::string moved = std::to_string(transferred) + " of " + std::to_string(length) + " bytes";
        // A device that took fewer bytes than it was sent and still says GOOD has not stored
        // what the caller meant to write; a short reply to a read whose length the program
        // relies on is no reply.
        const bool wholeReply = commandset::NeedsWholeReply(request.CDBByte, request.SRB_CDBLen);
        if (transferred < length && (direction == aspi::SRB_DIR_OUT || wholeReply)) {
            outcome.status = aspi::SS_ERR;
            outcome.adapterStatus = aspi::HASTAT_DO_DU;
            outcome.problem = (direction == aspi::SRB_DIR_OUT ? "the device took only " : "the device sent only ") + moved;
            return outcome;
        }
        outcome.status = aspi::SS_COMP;
        return outcome;
    }
    outcome.status = aspi::SS_ERR;
    if (block.header.ScsiStatus == aspi::STATUS_CHKCOND) {
        const std::size_t senseLength = std::min<std::size_t>(block.header.SenseInfoLength, sizeof block.sense);
        outcome.sense = aspi_common::ToFixedSense(std::span<const std::uint8_t>(block.sense, senseLength));
    } else {
        outcome.problem = block.header.ScsiStatus == kStatusBusy
                              ? std::string("the device is busy")
                              : "the device answered with SCSI status " + std::to_string(block.header.ScsiStatus);
    }
    return outcome;
}

}  // namespace sptiaspi
