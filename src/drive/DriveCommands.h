// The commands Mavrek sends to a drive: four standard SCSI/MMC commands and the vendor-unique
// 0xF3 family. Each prepares the command block for the current drive, sets direction, length
// and CDB bytes, runs it, and returns ExecuteCommand's result unchanged. Replies are read from
// the transfer buffer by the callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive/AspiTransport.h"
#include "platform/Shell.h"

namespace drive {

class DriveCommands {
public:
    DriveCommands(AspiTransport& transport, platform::Shell& shell) : transport_(transport), shell_(shell) {}

    bool Inquiry(std::uint8_t allocationLength);
    bool TestUnitReady();
    bool StartStopUnit(std::uint8_t startFlags, std::uint8_t immediate);
    bool PreventMediumRemoval();
    bool ReadDriveIdentity();
    bool ReadFlashSize();
    bool ReadVendorInfo();
    bool WriteParameterBlock(std::uint32_t length, std::uint16_t block);
    bool ReadParameterBlock(std::uint32_t length, std::uint16_t block);
    bool CommitImage(std::uint32_t start, std::uint32_t length, std::uint8_t mode);
    bool ReadImageData(std::uint32_t address, std::uint32_t length);
    bool WriteImageData(std::uint32_t address, std::uint32_t length);
    bool FinishDownload();

private:
    // Prepares the block and sets direction and transfer length; the caller adds CDB bytes.
    std::uint8_t* Begin(std::uint8_t direction, std::uint32_t transferLength);
    bool Run() { return transport_.ExecuteCommand(); }

    AspiTransport& transport_;
    platform::Shell& shell_;
};

// Reply lengths and positions the callers read.
inline constexpr std::uint32_t kInquiryLength = 36;
inline constexpr std::uint32_t kDriveIdentityLength = 84;
inline constexpr std::uint32_t kFlashSizeLength = 4;
inline constexpr std::uint32_t kVendorInfoLength = 50;
inline constexpr std::uint32_t kParameterBlockLength = 128;
inline constexpr std::uint16_t kIdentityParameterBlock = 7;
// Positions in parameter block 7: the drive's edition letter and its six-byte OEM identity.
inline constexpr std::size_t kEditionLetterInBlock = 7;
inline constexpr std::size_t kIdentityInBlock = 122;

}  // namespace drive
