/*
 * Maps each CommandKind to its scenario name and back, and sorts a CDB into a kind. It does this
 * first by operation code and, for the vendor-unique code only, by the group in byte 1 and the
 * sub-command in byte 2. The name table is indexed by the enum value, so its order must follow the
 * enum.
 */
#include "emulator/CommandKind.h"

#include <array>

#include "protocol/CommandSet.h"

namespace emulator {

namespace {
// CommandKindName indexes this table by the enum value, so entries must stay in enum order; more
// entries than kCommandKindCount fail to compile.
constexpr std::array<std::string_view, kCommandKindCount> kNames = {
    "Inquiry",          "TestUnitReady",  "StartStopUnit",       "PreventMediumRemoval", "ReadDriveIdentity",
    "ReadFlashSize",    "ReadVendorInfo", "ReadParameterBlock",  "WriteParameterBlock",  "CommitImage",
    "ReadImageData",    "WriteImageData", "FinishDownload",      "Other",
};
}  // namespace

std::string_view CommandKindName(CommandKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::optional<CommandKind> CommandKindFromName(std::string_view name) {
    // The loop stops before the last entry, so "Other" is never matched and a scenario cannot name
    // it.
    for (std::size_t i = 0; i + 1 < kCommandKindCount; ++i) {
        if (kNames[i] == name) return static_cast<CommandKind>(i);
    }
    return std::nullopt;
}

CommandKind ClassifyCdb(std::span<const std::uint8_t> cdb) {
    namespace cs = commandset;
    if (cdb.empty()) return CommandKind::Other;
    // Standard commands are decided by the operation code alone; only the vendor-unique code goes
    // on to bytes 1 and 2.
    switch (cdb[0]) {
        case cs::kInquiry: return CommandKind::Inquiry;
        case cs::kTestUnitReady: return CommandKind::TestUnitReady;
        case cs::kStartStopUnit: return CommandKind::StartStopUnit;
        case cs::kPreventMediumRemoval: return CommandKind::PreventMediumRemoval;
        case cs::kVendorUnique: break;
        default: return CommandKind::Other;
    }
    // A vendor-unique CDB of 1 or 2 bytes has no group or sub-command to read, so it is Other
    // rather than read past its end.
    if (cdb.size() < 3) return CommandKind::Other;
    const std::uint8_t group = cdb[1];
    const std::uint8_t sub = cdb[2];
    // A known group with an unknown sub-command, or any unknown group, ends as Other.
    if (group == cs::kIdentityGroup) {
        if (sub == cs::kReadDriveIdentity) return CommandKind::ReadDriveIdentity;
        if (sub == cs::kReadFlashSize) return CommandKind::ReadFlashSize;
        return CommandKind::Other;
    }
    if (group == cs::kDownloadGroup) {
        switch (sub) {
            case cs::kReadVendorInfo: return CommandKind::ReadVendorInfo;
            case cs::kWriteParameterBlock: return CommandKind::WriteParameterBlock;
            case cs::kReadParameterBlock: return CommandKind::ReadParameterBlock;
            case cs::kCommitImage: return CommandKind::CommitImage;
            case cs::kReadImageData: return CommandKind::ReadImageData;
            case cs::kWriteImageData: return CommandKind::WriteImageData;
            case cs::kFinishDownload: return CommandKind::FinishDownload;
            default: return CommandKind::Other;
        }
    }
    return CommandKind::Other;
}

// Only these six kinds answer true; the two write kinds, the no-data kinds and Other all answer
// false.
bool IsDataInCommand(CommandKind kind) {
    switch (kind) {
        case CommandKind::Inquiry:
        case CommandKind::ReadDriveIdentity:
        case CommandKind::ReadFlashSize:
        case CommandKind::ReadVendorInfo:
        case CommandKind::ReadParameterBlock:
        case CommandKind::ReadImageData:
            return true;
        default:
            return false;
    }
}

}  // namespace emulator
