/*
 * Sends one SCSI command through IOCTL_SCSI_PASS_THROUGH_DIRECT and turns the outcome into a
 * transport result. The data is staged in a page-aligned buffer, and a header is filled with the
 * address, CDB, direction, timeout and sense offset. The control call goes through DeviceIo. Then
 * either the Windows error or the returned SCSI status and sense data become a TransportResult.
 * The caller keeps one AlignedBuffer and passes it to every call, so its storage only grows.
 */
#include "PassThrough.h"

#include <algorithm>
#include <cstring>


namespace sptiaspi {

namespace {

// Gives a readable Windows error text for failure messages. FORMAT_MESSAGE_ALLOCATE_BUFFER makes
// the system allocate the text, which is why it is handed back with LocalFree.
std::string SystemText(DWORD code) {
    char* buffer = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    // Trailing line breaks, spaces and periods are cut so the text fits inside a sentence. For
    // example, "The device is not ready.\r\n" for code 21 becomes "The device is not ready
    // (Windows error 21)".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return (text.empty() ? std::string("error") : text) + " (Windows error " + std::to_string(code) + ")";
}

}  // namespace

std::uint8_t* AlignedBuffer::Reserve(std::size_t size) {
    // Storage is reallocated only when too small, so a smaller later request reuses it. The extra
    // kAlignment bytes leave room to move the start forward. Growing zeroes the bytes and moves
    // them, so a pointer from an earlier call is no longer valid.
    if (storage_.size() < size + kAlignment) storage_.assign(size + kAlignment, 0);
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    // Rounds the address up to the next multiple of 4096. For example, 0x1234 becomes 0x2000, an
    // offset of 0xDCC; the offset is below 4096, so `size` bytes still fit.
    const std::uintptr_t aligned = (address + kAlignment - 1) & ~static_cast<std::uintptr_t>(kAlignment - 1);
    return storage_.data() + (aligned - address);
}

aspi_common::TransportResult RunPassThrough(DeviceIo& io, HANDLE device, const SCSI_ADDRESS& address,
                                            const aspi_common::TransportCommand& command, AlignedBuffer& buffer) {
    using aspi_common::Direction;
    using aspi_common::TransportEnd;
    const std::uint32_t length = command.length;
    // A command without data passes a null DataBuffer with zero length.
    std::uint8_t* data = length > 0 ? buffer.Reserve(length) : nullptr;
    if (command.direction == Direction::Out && length > 0) std::memcpy(data, command.data, length);

    PassThroughBlock block{};
    // Length is the size of the header structure alone, not of the whole block with its sense
    // area.
    block.header.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    block.header.PathId = address.PathId;
    block.header.TargetId = address.TargetId;
    block.header.Lun = address.Lun;
    block.header.CdbLength = static_cast<UCHAR>(command.cdb.size());
    block.header.SenseInfoLength = sizeof block.sense;
    block.header.DataIn = command.direction == Direction::None ? SCSI_IOCTL_DATA_UNSPECIFIED
                          : command.direction == Direction::In ? SCSI_IOCTL_DATA_IN
                                                               : SCSI_IOCTL_DATA_OUT;
    block.header.DataTransferLength = length;
    // The timeout count is taken as seconds, as the header's timeout constants are.
    block.header.TimeOutValue = static_cast<ULONG>(command.timeout.count());
    block.header.DataBuffer = data;
    // The offset is counted from the start of the block, which travels as one buffer, so the
    // driver writes sense data into `sense`.
    block.header.SenseInfoOffset = offsetof(PassThroughBlock, sense);
    std::copy(command.cdb.begin(), command.cdb.end(), block.header.Cdb);

    DWORD returned = 0;
    DWORD error = ERROR_SUCCESS;
    // The block is both the input and the output buffer. After the call it holds the driver's
    // ScsiStatus, DataTransferLength and SenseInfoLength.
    if (!io.Control(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block, returned,
                    error)) {
        using aspi_common::TransportResult;
        // Timeouts, a vanished device and a device that is not ready each get their own end and
        // adapter status. The Gone end lets the transport mark the drive absent.
        switch (error) {
            case ERROR_SEM_TIMEOUT:
            case ERROR_TIMEOUT:
                return TransportResult::NotCompleted(TransportEnd::TimedOut, aspi::HASTAT_PHASE_ERR,
                                                     "the command timed out");
            case ERROR_ACCESS_DENIED:
                return TransportResult::NotCompleted(
                    TransportEnd::Failed, aspi::HASTAT_PHASE_ERR,
                    "access is denied; vendor commands need administrator rights (start Mavrek with "
                    "\"Run as administrator\")");
            case ERROR_DEVICE_NOT_CONNECTED:
            case ERROR_DEV_NOT_EXIST:
                return TransportResult::NotCompleted(TransportEnd::Gone, aspi::HASTAT_PHASE_ERR,
                                                     "the device has gone away: " + SystemText(error));
            case ERROR_NOT_READY:
                return TransportResult::NotCompleted(TransportEnd::Failed, aspi::HASTAT_SEL_TO,
                                                     "the device did not answer: " + SystemText(error));
            default:
                return TransportResult::NotCompleted(TransportEnd::Failed, aspi::HASTAT_PHASE_ERR,
                                                     "the pass-through request failed: " + SystemText(error));
        }
    }

    aspi_common::TransportResult result;
    // The transferred length comes back in DataTransferLength; never more than was asked.
    const std::uint32_t transferred = std::min<std::uint32_t>(block.header.DataTransferLength, length);
    // Only the bytes that actually moved are copied back to the caller's buffer.
    if (command.direction == Direction::In && transferred > 0) std::memcpy(command.data, data, transferred);
    result.end = TransportEnd::Completed;
    result.scsiStatus = block.header.ScsiStatus;
    result.moved = transferred;
    // Sense data is kept only on CHECK CONDITION. Its length is clamped to the 32-byte array the
    // driver was given.
    if (block.header.ScsiStatus == aspi::STATUS_CHKCOND) {
        const std::size_t senseLength = std::min<std::size_t>(block.header.SenseInfoLength, sizeof block.sense);
        result.SetSense(std::span<const std::uint8_t>(block.sense, senseLength));
    }
    return result;
}

}  // namespace sptiaspi
