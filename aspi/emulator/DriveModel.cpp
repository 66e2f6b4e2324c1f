/*
 * Answers one emulated drive's commands from its spec and its persisted DriveState. Execute
 * refuses requests lacking a buffer or enough CDB bytes. A device that is not a CD-ROM goes to
 * ExecutePlain. A CD-ROM refuses the vendor-unique code unless its spec allows it, and otherwise
 * goes to ExecuteDrive, which dispatches per kind. Replies come from seed-derived filler, spec
 * fields and state. Writes change state_, and CommitImage and FinishDownload go through Restart,
 * which records the commit, takes the revision from flash and arms the unit attention countdown.
 */
#include "emulator/DriveModel.h"

#include <algorithm>
#include <utility>

#include "protocol/AspiInterface.h"
#include "protocol/ByteOrder.h"
#include "protocol/CommandSet.h"
#include "emulator/MmcCommands.h"

namespace emulator {

namespace {

using namespace commandset;

// Filler streams of a drive's seed, one per reply.
constexpr std::uint32_t kIdentityStream = 1;
// Each filler reply uses its own stream number, so identity and vendor-info filler come from
// separate streams of the same seed.
constexpr std::uint32_t kVendorInfoStream = 2;

// CDB fields; the caller has checked the CDB's length.
std::uint32_t BE16(std::span<const std::uint8_t> cdb, std::size_t at) { return endian::LoadBE16(cdb.subspan(at).first<2>()); }
// These read big-endian fields at fixed offsets with no bounds check of their own; they rely on
// Execute having checked RequiredCdbLength.
std::uint32_t BE32(std::span<const std::uint8_t> cdb, std::size_t at) { return endian::LoadBE32(cdb.subspan(at).first<4>()); }

// The CDB bytes a command needs: 6 for the standard commands, 12 for the vendor-unique ones.
std::size_t RequiredCdbLength(CommandKind kind) {
    // Other needs only its operation code byte here.
    switch (kind) {
        case CommandKind::Inquiry:
        case CommandKind::TestUnitReady:
        case CommandKind::StartStopUnit:
        case CommandKind::PreventMediumRemoval:
            return 6;
        case CommandKind::Other:
            return 1;
        default:
            return 12;
    }
}

// A no-data command offered any transfer, in either direction, is refused with INVALID FIELD IN
// CDB.
bool NoData(const CommandRequest& request) { return request.length == 0; }

// A data-in transfer of at most `limit` bytes.
bool InTransfer(const CommandRequest& request, std::uint32_t limit) {
    // A zero length passes whatever the direction; a nonzero one must be data-in and at most
    // `limit`. Asking for less than the reply cuts the reply; asking for more is refused.
    return request.length <= limit && (request.length == 0 || request.direction == aspi::SRB_DIR_IN);
}

bool OutTransfer(const CommandRequest& request) {
    // No length limit here: WriteImageData checks kMaxImageCommandLength itself, and
    // WriteParameterBlock copies at most one block.
    return request.length == 0 || request.direction == aspi::SRB_DIR_OUT;
}

void PutPadded(std::vector<std::uint8_t>& data, std::size_t at, std::size_t width, const std::string& text) {
    // Text longer than `width` is cut and shorter text padded with spaces; `at + width` must lie
    // within `data`.
    for (std::size_t i = 0; i < width; ++i) data[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// The reply cut to what the host asked for.
CommandResult Reply(std::vector<std::uint8_t> data, std::uint32_t length) {
    CommandResult result;
    // Only cuts: a reply shorter than `length` stays short.
    if (data.size() > length) data.resize(length);
    result.dataIn = std::move(data);
    return result;
}

}  // namespace

// seed_ and becomingReadyLeft_ read spec_, not the moved-from parameter, so spec_ must be declared
// before them.
DriveModel::DriveModel(DeviceSpec spec, DriveState state)
    : spec_(std::move(spec)), seed_(DriveSeed(spec_)), state_(std::move(state)), becomingReadyLeft_(spec_.becomingReadyCount) {}

CommandResult DriveModel::Execute(CommandKind kind, const CommandRequest& request) {
    // Requests no drive could carry out are refused before the command is looked at.
    if (request.length > 0 && request.buffer == nullptr) return CommandResult::Check(kInvalidFieldInCdb);
    // This single check lets every handler read fixed CDB offsets; CommitImage reads BE32 at 8,
    // which needs bytes 8-11 of a 12-byte CDB.
    if (request.cdb.size() < RequiredCdbLength(kind)) return CommandResult::Check(kInvalidFieldInCdb);
    // A device that is not a CD-ROM answers only Inquiry and TestUnitReady; everything else gets
    // INVALID OPERATION CODE.
    if (!spec_.IsCdrom()) return ExecutePlain(kind, request);
    // Without vendorUnique in its spec, a CD-ROM refuses every vendor-unique CDB, whatever its
    // group or sub-command.
    if (!request.cdb.empty() && request.cdb[0] == kVendorUnique && !spec_.vendorUnique) {
        return CommandResult::Check(kInvalidOperationCode);
    }
    return ExecuteDrive(kind, request);
}

CommandResult DriveModel::ExecutePlain(CommandKind kind, const CommandRequest& request) {
    if (kind == CommandKind::Inquiry) return Inquiry(request);
    if (kind == CommandKind::TestUnitReady) return NoData(request) ? CommandResult{} : CommandResult::Check(kInvalidFieldInCdb);
    return CommandResult::Check(kInvalidOperationCode);
}

CommandResult DriveModel::ExecuteDrive(CommandKind kind, const CommandRequest& request) {
    switch (kind) {
        case CommandKind::Inquiry:
            return Inquiry(request);
        case CommandKind::TestUnitReady:
            return NoData(request) ? TestUnitReady() : CommandResult::Check(kInvalidFieldInCdb);
        case CommandKind::StartStopUnit:
            return NoData(request) ? StartStopUnit() : CommandResult::Check(kInvalidFieldInCdb);
        case CommandKind::PreventMediumRemoval:
            return NoData(request) ? CommandResult{} : CommandResult::Check(kInvalidFieldInCdb);
        case CommandKind::ReadDriveIdentity:
            return ReadDriveIdentity(request);
        case CommandKind::ReadFlashSize:
            return ReadFlashSize(request);
        case CommandKind::ReadVendorInfo:
            return ReadVendorInfo(request);
        case CommandKind::ReadParameterBlock:
            return ReadParameterBlock(request);
        case CommandKind::WriteParameterBlock:
            return WriteParameterBlock(request);
        case CommandKind::ReadImageData:
            return ReadImageData(request);
        case CommandKind::WriteImageData:
            return WriteImageData(request);
        case CommandKind::CommitImage:
            if (!NoData(request)) return CommandResult::Check(kInvalidFieldInCdb);
            // The commit record keeps CDB byte 3 and the two 32-bit fields at bytes 4 and 8;
            // FinishDownload records zeros.
            return Restart({kind, request.cdb[3], BE32(request.cdb, 4), BE32(request.cdb, 8)});
        case CommandKind::FinishDownload:
            if (!NoData(request)) return CommandResult::Check(kInvalidFieldInCdb);
            return Restart({kind, 0, 0, 0});
        case CommandKind::Other:
            // An Other that AnswerMmcCommand does not answer falls through to INVALID OPERATION
            // CODE below.
            if (auto answer = AnswerMmcCommand(request, spec_.dataDisc)) return *answer;
            break;
    }
    return CommandResult::Check(kInvalidOperationCode);
}

std::vector<std::uint8_t> DriveModel::InquiryData() const {
    std::vector<std::uint8_t> data(kInquiryLength, 0);
    data[0] = spec_.type;
    data[1] = spec_.IsCdrom() ? 0x80 : 0x00;  // removable medium
    data[3] = 0x02;                           // response data format
    data[4] = kInquiryLength - 5;             // additional length
    PutPadded(data, inquiry::kVendor, 8, spec_.vendor);
    PutPadded(data, inquiry::kProduct, 16, spec_.product);
    PutPadded(data, inquiry::kRevision, inquiry::kRevisionSize, state_.revision);
    return data;
}

CommandResult DriveModel::Inquiry(const CommandRequest& request) const {
    // The allocation length in CDB byte 4 limits the reply like the host's transfer length.
    if (request.length > 0 && request.direction != aspi::SRB_DIR_IN) return CommandResult::Check(kInvalidFieldInCdb);
    // With the EVPD bit set, only a CD-ROM gives vital product data; other devices return standard
    // data.
    if ((request.cdb[1] & 0x01) != 0 && spec_.IsCdrom()) return InquiryVitalProductData(request);
    // Example: host length 96 and allocation length 36 give a 36-byte reply.
    return Reply(InquiryData(), std::min<std::uint32_t>(request.length, request.cdb[4]));
}

CommandResult DriveModel::TestUnitReady() {
    // A count above zero fails that many TEST UNIT READYs with POWER ON RESET; it is decremented
    // only while above zero, so any other nonzero value fails them all.
    if (unitAttentionLeft_ != 0) {
        if (unitAttentionLeft_ > 0) --unitAttentionLeft_;
        return CommandResult::Check(kPowerOnReset);
    }
    return {};
}

CommandResult DriveModel::StartStopUnit() {
    // Without a disc the command always fails; a BecomingReady disc with count 2 reports BECOMING
    // READY twice, then succeeds.
    if (spec_.disc == DiscState::None) return CommandResult::Check(kMediumNotPresent);
    if (spec_.disc == DiscState::BecomingReady && becomingReadyLeft_ > 0) {
        --becomingReadyLeft_;
        return CommandResult::Check(kBecomingReady);
    }
    return {};
}

CommandResult DriveModel::ReadDriveIdentity(const CommandRequest& request) const {
    if (!InTransfer(request, kDriveIdentityLength)) return CommandResult::Check(kInvalidFieldInCdb);
    std::vector<std::uint8_t> data(kDriveIdentityLength);
    for (std::uint32_t i = 0; i < data.size(); ++i) data[i] = FillerByte(seed_, kIdentityStream, i);
    // The model letter overwrites the filler at its fixed offset.
    data[identity::kModelLetter] = spec_.ModelLetter();
    return Reply(std::move(data), request.length);
}

CommandResult DriveModel::ReadFlashSize(const CommandRequest& request) const {
    if (!InTransfer(request, kFlashSizeLength)) return CommandResult::Check(kInvalidFieldInCdb);
    std::vector<std::uint8_t> data(kFlashSizeLength);
    endian::StoreBE32(spec_.FlashSize(), std::span(data).first<4>());
    return Reply(std::move(data), request.length);
}

CommandResult DriveModel::ReadVendorInfo(const CommandRequest& request) const {
    if (!InTransfer(request, kVendorInfoLength)) return CommandResult::Check(kInvalidFieldInCdb);
    std::vector<std::uint8_t> data(kVendorInfoLength);
    for (std::uint32_t i = 0; i < data.size(); ++i) data[i] = FillerByte(seed_, kVendorInfoStream, i);
    const auto offset = std::span(data).subspan<vendorinfo::kParameterAreaOffset, 3>();
    // The offset is stored as 24 bits, high byte first: 0x012345 becomes 01 23 45.
    offset[0] = static_cast<std::uint8_t>(spec_.parameterAreaOffset >> 16);
    endian::StoreBE16(spec_.parameterAreaOffset, offset.subspan<1, 2>());
    endian::StoreBE16(spec_.parameterBlockLength, std::span(data).subspan<vendorinfo::kParameterBlockLength, 2>());
    return Reply(std::move(data), request.length);
}

ParameterBlock DriveModel::Block(std::uint16_t number) const {
    const auto kept = state_.parameterBlocks.find(number);
    // A block never written reads as the seed's filler; once written it comes from state.
    return kept != state_.parameterBlocks.end() ? kept->second : FillerBlock(seed_, number);
}

CommandResult DriveModel::ReadParameterBlock(const CommandRequest& request) const {
    // The CDB's 16-bit length must be the transfer length; the block is followed by zeros.
    if (!InTransfer(request, kMaxImageCommandLength) || BE16(request.cdb, 7) != request.length) {
        return CommandResult::Check(kInvalidFieldInCdb);
    }
    const ParameterBlock block = Block(static_cast<std::uint16_t>(BE16(request.cdb, 5)));
    std::vector<std::uint8_t> data(request.length, 0);
    std::copy_n(block.begin(), std::min<std::size_t>(block.size(), data.size()), data.begin());
    return Reply(std::move(data), request.length);
}

CommandResult DriveModel::WriteParameterBlock(const CommandRequest& request) {
    if (!OutTransfer(request) || BE16(request.cdb, 7) != request.length) return CommandResult::Check(kInvalidFieldInCdb);
    const auto number = static_cast<std::uint16_t>(BE16(request.cdb, 5));
    ParameterBlock block = Block(number);
    // A short write replaces only the first bytes and keeps the rest of the old or filler block; a
    // long one is cut to the block size.
    std::copy_n(request.buffer, std::min<std::size_t>(request.length, block.size()), block.begin());
    state_.parameterBlocks[number] = block;
    CommandResult result;
    result.bytesOut = request.length;
    result.stateChanged = true;
    return result;
}

CommandResult DriveModel::ReadImageData(const CommandRequest& request) const {
    const std::uint32_t address = BE32(request.cdb, 4);
    if (!InTransfer(request, kMaxImageCommandLength) || BE16(request.cdb, 8) != request.length ||
        std::uint64_t{address} + request.length > kFlashMemorySize) {
        return CommandResult::Check(kInvalidFieldInCdb);
    }
    const auto from = state_.flash.begin() + address;
    return Reply(std::vector<std::uint8_t>(from, from + request.length), request.length);
}

CommandResult DriveModel::WriteImageData(const CommandRequest& request) {
    const std::uint32_t address = BE32(request.cdb, 4);
    // Image writes change flash but leave stateChanged false; only parameter writes and commits
    // set it.
    if (!OutTransfer(request) || request.length > kMaxImageCommandLength || BE16(request.cdb, 8) != request.length ||
        std::uint64_t{address} + request.length > kFlashMemorySize) {
        return CommandResult::Check(kInvalidFieldInCdb);
    }
    std::copy_n(request.buffer, request.length, state_.flash.begin() + address);
    CommandResult result;
    result.bytesOut = request.length;
    return result;
}

CommandResult DriveModel::Restart(CommitRecord record) {
    // The revision changes only when FindRevisionTag finds one in flash, and the unit attention
    // countdown restarts from the spec.
    commits_.push_back(record);
    if (auto revision = FindRevisionTag(state_.flash)) state_.revision = std::move(*revision);
    unitAttentionLeft_ = spec_.unitAttention;
    CommandResult result;
    result.stateChanged = true;
    result.flashCommitted = true;
    return result;
}

}  // namespace emulator
