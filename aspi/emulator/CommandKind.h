// The commands an emulated drive tells apart, by name, and how a CDB maps to one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace emulator {

enum class CommandKind {
    Inquiry,
    TestUnitReady,
    StartStopUnit,
    PreventMediumRemoval,
    ReadDriveIdentity,
    ReadFlashSize,
    ReadVendorInfo,
    ReadParameterBlock,
    WriteParameterBlock,
    CommitImage,
    ReadImageData,
    WriteImageData,
    FinishDownload,
    Other,  // any CDB outside the drive command set
};

inline constexpr std::size_t kCommandKindCount = static_cast<std::size_t>(CommandKind::Other) + 1;

// The name used in scenarios ("Inquiry", "WriteImageData", ...); "Other" for the rest.
std::string_view CommandKindName(CommandKind kind);
// The kind with that exact name; nothing for an unknown name or "Other".
std::optional<CommandKind> CommandKindFromName(std::string_view name);

// Classifies a CDB by its operation code and, for the vendor-unique 0xF3 commands, by group
// (byte 1) and sub-command (byte 2). An empty CDB is Other.
CommandKind ClassifyCdb(std::span<const std::uint8_t> cdb);

// Whether the command moves data from the drive to the host.
bool IsDataInCommand(CommandKind kind);

}  // namespace emulator
