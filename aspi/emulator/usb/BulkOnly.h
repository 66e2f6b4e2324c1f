// USB mass storage Bulk-Only Transport: the command block wrapper the host sends before each
// command and the command status wrapper the drive answers with after it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace usbdrive {

inline constexpr std::size_t kCommandWrapperSize = 31;
inline constexpr std::size_t kStatusWrapperSize = 13;
inline constexpr std::size_t kLongestCdb = 16;

enum class CommandStatus : std::uint8_t { Passed = 0, Failed = 1, PhaseError = 2 };

struct CommandWrapper {
    std::uint32_t tag = 0;
    std::uint32_t dataLength = 0;  // bytes of the data stage
    bool dataIn = false;           // direction of the data stage, when there is one
    std::uint8_t lun = 0;
    std::vector<std::uint8_t> cdb;  // bCBWCBLength bytes
};

// The wrapper in `bytes`, or nothing when they are not a meaningful one (wrong size or
// signature, a CDB length outside 1-16, reserved bits set).
std::optional<CommandWrapper> ParseCommandWrapper(std::span<const std::uint8_t> bytes);

std::array<std::uint8_t, kStatusWrapperSize> MakeStatusWrapper(std::uint32_t tag, std::uint32_t residue,
                                                               CommandStatus status);

}  // namespace usbdrive
