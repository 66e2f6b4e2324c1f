#include "emulator/CommandKind.h"

#include <array>

namespace emulator {

namespace {
constexpr std::array<std::string_view, kCommandKindCount> kNames = {
    "Inquiry",          "TestUnitReady",  "StartStopUnit",       "PreventMediumRemoval", "ReadDriveIdentity",
    "ReadFlashSize",    "ReadVendorInfo", "ReadParameterBlock",  "WriteParameterBlock",  "CommitImage",
    "ReadImageData",    "WriteImageData", "FinishDownload",      "Other",
};

constexpr std::uint8_t kVendorUnique = 0xF3;
}  // namespace

std::string_view CommandKindName(CommandKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::optional<CommandKind> CommandKindFromName(std::string_view name) {
    for (std::size_t i = 0; i + 1 < kCommandKindCount; ++i) {
        if (kNames[i] == name) return static_cast<CommandKind>(i);
    }
    return std::nullopt;
}

CommandKind ClassifyCdb(std::span<const std::uint8_t> cdb) {
    if (cdb.empty()) return CommandKind::Other;
    switch (cdb[0]) {
        case 0x12: return CommandKind::Inquiry;
        case 0x00: return CommandKind::TestUnitReady;
        case 0x1B: return CommandKind::StartStopUnit;
        case 0x1E: return CommandKind::PreventMediumRemoval;
        case kVendorUnique: break;
        default: return CommandKind::Other;
    }
    if (cdb.size() < 3) return CommandKind::Other;
    const std::uint8_t group = cdb[1];
    const std::uint8_t sub = cdb[2];
    if (group == 0x0E) {
        if (sub == 0x02) return CommandKind::ReadDriveIdentity;
        if (sub == 0x10) return CommandKind::ReadFlashSize;
        return CommandKind::Other;
    }
    if (group == 0x0F) {
        switch (sub) {
            case 0x00: return CommandKind::ReadVendorInfo;
            case 0x01: return CommandKind::WriteParameterBlock;
            case 0x02: return CommandKind::ReadParameterBlock;
            case 0x80: return CommandKind::CommitImage;
            case 0x81: return CommandKind::ReadImageData;
            case 0x82: return CommandKind::WriteImageData;
            case 0x83: return CommandKind::FinishDownload;
            default: return CommandKind::Other;
        }
    }
    return CommandKind::Other;
}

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
