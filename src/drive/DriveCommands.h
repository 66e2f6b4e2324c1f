// The commands Mavrek sends to a drive: four standard SCSI/MMC commands and the vendor-unique
// 0xF3 family. Each prepares the command block for the drive it is given (an index into the
// drive table), sets direction, length and CDB bytes, runs it, and returns what became of it
// (CommandOutcome: ExecuteCommand's result unchanged, with its category, sense and CDB). A command that reads hands its reply back as a typed view, taken when the
// command completed (whatever it returned); one that writes sends the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "drive/AspiTransport.h"
#include "drive/CommandOutcome.h"
#include "protocol/CommandSet.h"
#include "drive/Replies.h"

namespace drive {

class DriveCommands {
public:
    explicit DriveCommands(AspiTransport& transport) : transport_(transport) {}

    CommandOutcome Inquiry(std::uint8_t drive, std::uint8_t allocationLength, InquiryReply& reply);
    CommandOutcome TestUnitReady(std::uint8_t drive);
    CommandOutcome StartStopUnit(std::uint8_t drive, std::uint8_t startFlags, std::uint8_t immediate);
    CommandOutcome PreventMediumRemoval(std::uint8_t drive);
    CommandOutcome ReadDriveIdentity(std::uint8_t drive, DriveIdentityReply& reply);
    CommandOutcome ReadFlashSize(std::uint8_t drive, FlashSizeReply& reply);
    CommandOutcome ReadVendorInfo(std::uint8_t drive, VendorInfoReply& reply);
    // Sends the whole of `data`; the CDB carries the low 16 bits of its length.
    CommandOutcome WriteParameterBlock(std::uint8_t drive, std::uint16_t block, std::span<const std::uint8_t> data);
    // Reads `length` bytes (the vendor information's block length); the reply keeps the first 128.
    CommandOutcome ReadParameterBlock(std::uint8_t drive, std::uint32_t length, std::uint16_t block,
                                    ParameterBlock& reply);
    CommandOutcome CommitImage(std::uint8_t drive, std::uint32_t start, std::uint32_t length, std::uint8_t mode);
    // Reads `into.size()` bytes of flash from `address` into `into`.
    CommandOutcome ReadImageData(std::uint8_t drive, std::uint32_t address, std::span<std::uint8_t> into);
    CommandOutcome WriteImageData(std::uint8_t drive, std::uint32_t address, std::span<const std::uint8_t> data);
    CommandOutcome FinishDownload(std::uint8_t drive);

private:
    // Prepares the block and sets direction and transfer length; the caller adds CDB bytes.
    std::uint8_t* Begin(std::uint8_t drive, std::uint8_t direction, std::uint32_t transferLength);
    // Begin for the vendor-unique family: its operation code, group and subcode in CDB bytes 0-2.
    std::uint8_t* BeginVendor(std::uint8_t drive, commandset::VendorCommand command, std::uint8_t direction,
                              std::uint32_t transferLength);
    // Where a vendor read of a fixed-size reply says that size in its CDB.
    enum class LengthField { None, Byte8 };
    template <typename Reply>
    CommandOutcome ReadVendorReply(std::uint8_t drive, commandset::VendorCommand command, LengthField lengthField, Reply& reply);
    // Puts outgoing bytes into the transfer buffer (nothing to do when they already are there).
    void Stage(std::span<const std::uint8_t> data);
    // Runs the prepared command and takes what became of it before anything else is sent.
    CommandOutcome Run();
    template <typename Reply>
    void TakeReply(Reply& reply) const {
        reply = Reply(std::span(transport_.TransferBuffer).template first<Reply::kSize>());
    }

    AspiTransport& transport_;
};

}  // namespace drive
