#include "drive/DriveCommands.h"

namespace drive {

namespace {
constexpr std::uint8_t kIn = aspi::SRB_DIR_IN;
constexpr std::uint8_t kOut = aspi::SRB_DIR_OUT;
constexpr std::uint8_t kNone = 0;

constexpr std::uint8_t kVendorUnique = 0xF3;
constexpr std::uint8_t kIdentityGroup = 0x0E;
constexpr std::uint8_t kDownloadGroup = 0x0F;

void PutBE16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}
void PutBE32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}
}  // namespace

std::uint8_t* DriveCommands::Begin(std::uint8_t direction, std::uint32_t transferLength) {
    transport_.PrepareCommand();
    transport_.CommandBlock.SRB_Flags = direction;
    transport_.CommandBlock.SRB_BufLen = transferLength;
    return transport_.CommandBlock.CDBByte;
}

bool DriveCommands::Inquiry(std::uint8_t allocationLength) {
    auto* cdb = Begin(kIn, kInquiryLength);
    cdb[0] = 0x12;
    cdb[4] = allocationLength;
    return Run();
}

bool DriveCommands::TestUnitReady() {
    auto* cdb = Begin(kNone, 0);
    cdb[0] = 0x00;
    return Run();
}

bool DriveCommands::StartStopUnit(std::uint8_t startFlags, std::uint8_t immediate) {
    auto* cdb = Begin(kNone, 0);
    cdb[0] = 0x1B;
    cdb[1] = immediate;
    cdb[4] = startFlags;
    return Run();
}

bool DriveCommands::PreventMediumRemoval() {
    auto* cdb = Begin(kNone, 0);
    cdb[0] = 0x1E;
    cdb[4] = 0x01;
    return Run();
}

bool DriveCommands::ReadDriveIdentity() {
    auto* cdb = Begin(kIn, kDriveIdentityLength);
    cdb[0] = kVendorUnique;
    cdb[1] = kIdentityGroup;
    cdb[2] = 0x02;
    return Run();
}

bool DriveCommands::ReadFlashSize() {
    auto* cdb = Begin(kIn, kFlashSizeLength);
    cdb[0] = kVendorUnique;
    cdb[1] = kIdentityGroup;
    cdb[2] = 0x10;
    return Run();
}

bool DriveCommands::ReadVendorInfo() {
    auto* cdb = Begin(kIn, kVendorInfoLength);
    cdb[0] = kVendorUnique;
    cdb[1] = kDownloadGroup;
    cdb[2] = 0x00;
    cdb[8] = static_cast<std::uint8_t>(kVendorInfoLength);
    return Run();
}

bool DriveCommands::WriteParameterBlock(std::uint32_t length, std::uint16_t block) {
    auto* cdb = Begin(kOut, length);
    cdb[0] = kVendorUnique;
    cdb[1] = kDownloadGroup;
    cdb[2] = 0x01;
    PutBE16(cdb + 5, block);
    PutBE16(cdb + 7, length);  // low 16 bits; the transfer carries the whole length
    return Run();
}

bool DriveCommands::ReadParameterBlock(std::uint32_t length, std::uint16_t block) {
    auto* cdb = Begin(kIn, length);
    cdb[0] = kVendorUnique;
    cdb[1] = kDownloadGroup;
    cdb[2] = 0x02;
    PutBE16(cdb + 5, block);
    PutBE16(cdb + 7, length);
    return Run();
}

bool DriveCommands::CommitImage(std::uint32_t start, std::uint32_t length, std::uint8_t mode) {
    auto* cdb = Begin(kNone, 0);
    cdb[0] = kVendorUnique;
    cdb[1] = kDownloadGroup;
    cdb[2] = 0x80;
    cdb[3] = mode;
    PutBE32(cdb + 4, start);
    PutBE32(cdb + 8, length);
    shell_.SetProgressPosition(45);
    return Run();
}

bool DriveCommands::ReadImageData(std::uint32_t address, std::uint32_t length) {
    auto* cdb = Begin(kIn, length);
    cdb[0] = kVendorUnique;
    cdb[1] = kDownloadGroup;
    cdb[2] = 0x81;
    PutBE32(cdb + 4, address);
    PutBE16(cdb + 8, length);
    return Run();
}

bool DriveCommands::WriteImageData(std::uint32_t address, std::uint32_t length) {
    auto* cdb = Begin(kOut, length);
    cdb[0] = kVendorUnique;
    cdb[1] = kDownloadGroup;
    cdb[2] = 0x82;
    PutBE32(cdb + 4, address);
    PutBE16(cdb + 8, length);
    return Run();
}

bool DriveCommands::FinishDownload() {
    auto* cdb = Begin(kNone, 0);
    cdb[0] = kVendorUnique;
    cdb[1] = kDownloadGroup;
    cdb[2] = 0x83;
    return Run();
}

}  // namespace drive
