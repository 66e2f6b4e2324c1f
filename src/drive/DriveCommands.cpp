#include "drive/DriveCommands.h"

#include <algorithm>

#include "protocol/ByteOrder.h"

namespace drive {

namespace {
using namespace commandset;

constexpr std::uint8_t kIn = aspi::SRB_DIR_IN;
constexpr std::uint8_t kOut = aspi::SRB_DIR_OUT;
constexpr std::uint8_t kNone = 0;

void PutBE16(std::uint8_t* at, std::uint32_t value) { endian::StoreBE16(value, std::span<std::uint8_t, 2>(at, 2)); }
void PutBE32(std::uint8_t* at, std::uint32_t value) { endian::StoreBE32(value, std::span<std::uint8_t, 4>(at, 4)); }

std::uint32_t LengthOf(std::span<const std::uint8_t> data) { return static_cast<std::uint32_t>(data.size()); }
}  // namespace

std::uint8_t* DriveCommands::Begin(std::uint8_t drive, std::uint8_t direction, std::uint32_t transferLength) {
    // Whatever ASPI library sits beside the program, a reply it does not fill cannot show an
    // earlier command's bytes: what is asked for is zero until the drive sends it.
    if (direction == kIn) {
        auto& buffer = transport_.TransferBuffer;
        std::fill_n(buffer.begin(), std::min<std::size_t>(transferLength, buffer.size()), 0);
    }
    transport_.PrepareCommand(drive);
    transport_.CommandBlock.SRB_Flags = direction;
    transport_.CommandBlock.SRB_BufLen = transferLength;
    return transport_.CommandBlock.CDBByte;
}

std::uint8_t* DriveCommands::BeginVendor(std::uint8_t drive, VendorCommand command, std::uint8_t direction,
                                         std::uint32_t transferLength) {
    auto* cdb = Begin(drive, direction, transferLength);
    cdb[0] = kVendorUnique;
    cdb[1] = command.group;
    cdb[2] = command.subcode;
    return cdb;
}

template <typename Reply>
CommandOutcome DriveCommands::ReadVendorReply(std::uint8_t drive, VendorCommand command, LengthField lengthField, Reply& reply) {
    constexpr auto length = static_cast<std::uint32_t>(Reply::kSize);
    auto* cdb = BeginVendor(drive, command, kIn, length);
    if (lengthField == LengthField::Byte8) cdb[8] = static_cast<std::uint8_t>(length);
    CommandOutcome outcome = Run();
    TakeReply(reply);
    return outcome;
}

void DriveCommands::Stage(std::span<const std::uint8_t> data) {
    auto& buffer = transport_.TransferBuffer;
    if (data.data() == buffer.data()) return;
    // A length past the buffer is refused by ExecuteCommand; stage only what fits.
    std::copy_n(data.begin(), std::min(data.size(), buffer.size()), buffer.begin());
}

CommandOutcome DriveCommands::Run() {
    const bool completed = transport_.ExecuteCommand();
    const auto& block = transport_.CommandBlock;
    const std::size_t cdbLength = std::min<std::size_t>(block.SRB_CDBLen, aspi::kCdbSize);
    return {completed, transport_.LastCategory(), FixedSense(transport_.SenseCopy),
            {block.CDBByte, block.CDBByte + cdbLength}};
}

CommandOutcome DriveCommands::Inquiry(std::uint8_t drive, std::uint8_t allocationLength, InquiryReply& reply) {
    auto* cdb = Begin(drive, kIn, kInquiryLength);
    cdb[0] = kInquiry;
    cdb[4] = allocationLength;
    CommandOutcome outcome = Run();
    TakeReply(reply);
    return outcome;
}

CommandOutcome DriveCommands::TestUnitReady(std::uint8_t drive) {
    auto* cdb = Begin(drive, kNone, 0);
    cdb[0] = kTestUnitReady;
    return Run();
}

CommandOutcome DriveCommands::StartStopUnit(std::uint8_t drive, std::uint8_t startFlags, std::uint8_t immediate) {
    auto* cdb = Begin(drive, kNone, 0);
    cdb[0] = kStartStopUnit;
    cdb[1] = immediate;
    cdb[4] = startFlags;
    return Run();
}

CommandOutcome DriveCommands::PreventMediumRemoval(std::uint8_t drive) {
    auto* cdb = Begin(drive, kNone, 0);
    cdb[0] = kPreventMediumRemoval;
    cdb[4] = 0x01;
    return Run();
}

CommandOutcome DriveCommands::ReadDriveIdentity(std::uint8_t drive, DriveIdentityReply& reply) {
    return ReadVendorReply(drive, {kIdentityGroup, commandset::kReadDriveIdentity}, LengthField::None, reply);
}

CommandOutcome DriveCommands::ReadFlashSize(std::uint8_t drive, FlashSizeReply& reply) {
    return ReadVendorReply(drive, {kIdentityGroup, commandset::kReadFlashSize}, LengthField::None, reply);
}

CommandOutcome DriveCommands::ReadVendorInfo(std::uint8_t drive, VendorInfoReply& reply) {
    return ReadVendorReply(drive, {kDownloadGroup, commandset::kReadVendorInfo}, LengthField::Byte8, reply);
}

CommandOutcome DriveCommands::WriteParameterBlock(std::uint8_t drive, std::uint16_t block, std::span<const std::uint8_t> data) {
    const std::uint32_t length = LengthOf(data);
    Stage(data);
    auto* cdb = BeginVendor(drive, {kDownloadGroup, commandset::kWriteParameterBlock}, kOut, length);
    PutBE16(cdb + 5, block);
    PutBE16(cdb + 7, length);  // low 16 bits; the transfer carries the whole length
    return Run();
}

CommandOutcome DriveCommands::ReadParameterBlock(std::uint8_t drive, std::uint32_t length, std::uint16_t block,
                                                 ParameterBlock& reply) {
    auto* cdb = BeginVendor(drive, {kDownloadGroup, commandset::kReadParameterBlock}, kIn, length);
    PutBE16(cdb + 5, block);
    PutBE16(cdb + 7, length);
    CommandOutcome outcome = Run();
    TakeReply(reply);
    return outcome;
}

CommandOutcome DriveCommands::CommitImage(std::uint8_t drive, std::uint32_t start, std::uint32_t length, std::uint8_t mode) {
    auto* cdb = BeginVendor(drive, {kDownloadGroup, commandset::kCommitImage}, kNone, 0);
    cdb[3] = mode;
    PutBE32(cdb + 4, start);
    PutBE32(cdb + 8, length);
    return Run();
}

CommandOutcome DriveCommands::ReadImageData(std::uint8_t drive, std::uint32_t address, std::span<std::uint8_t> into) {
    const std::uint32_t length = LengthOf(into);
    auto* cdb = BeginVendor(drive, {kDownloadGroup, commandset::kReadImageData}, kIn, length);
    PutBE32(cdb + 4, address);
    PutBE16(cdb + 8, length);
    CommandOutcome outcome = Run();
    const auto& buffer = transport_.TransferBuffer;
    if (into.data() != buffer.data()) std::copy_n(buffer.begin(), std::min(into.size(), buffer.size()), into.begin());
    return outcome;
}

CommandOutcome DriveCommands::WriteImageData(std::uint8_t drive, std::uint32_t address, std::span<const std::uint8_t> data) {
    const std::uint32_t length = LengthOf(data);
    Stage(data);
    auto* cdb = BeginVendor(drive, {kDownloadGroup, commandset::kWriteImageData}, kOut, length);
    PutBE32(cdb + 4, address);
    PutBE16(cdb + 8, length);
    return Run();
}

CommandOutcome DriveCommands::FinishDownload(std::uint8_t drive) {
    BeginVendor(drive, {kDownloadGroup, commandset::kFinishDownload}, kNone, 0);
    return Run();
}

}  // namespace drive
