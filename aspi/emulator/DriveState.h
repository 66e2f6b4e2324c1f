// What an emulated drive keeps: its revision, its parameter blocks and its flash memory, and
// the deterministic contents they start with.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/CommandSet.h"
#include "emulator/Scenario.h"

namespace emulator {

// Every drive holds 2 MiB of flash whatever size it reports, so that families with a smaller
// part still take the 2 MiB raw image.
inline constexpr std::uint32_t kFlashMemorySize = 0x200000;
inline constexpr std::size_t kParameterBlockSize = commandset::kParameterBlockLength;
inline constexpr std::uint16_t kIdentityBlock = commandset::block::kIdentityBlock;
inline constexpr std::size_t kEditionOffset = commandset::block::kEditionLetter;
inline constexpr std::size_t kIdentityOffset = commandset::block::kIdentity;

using ParameterBlock = std::array<std::uint8_t, kParameterBlockSize>;

struct DriveState {
    std::string revision;                                 // 4 characters
    std::map<std::uint16_t, ParameterBlock> parameterBlocks;  // blocks that differ from the filler
    std::vector<std::uint8_t> flash;                      // kFlashMemorySize bytes
};

// A number that makes one drive's filler bytes differ from another's: from the id, or else
// from the address and model letter.
std::uint64_t DriveSeed(const DeviceSpec& spec);

// Deterministic filler: byte `index` of the numbered stream of a drive's seed.
std::uint8_t FillerByte(std::uint64_t seed, std::uint32_t stream, std::uint32_t index);

// A parameter block nobody has written.
ParameterBlock FillerBlock(std::uint64_t seed, std::uint16_t block);

// The initial flash contents: every byte has its top bit set, so no ASCII text (and no
// revision tag) is ever found in a drive that was not written.
void FillFlashPattern(std::span<std::uint8_t> flash, std::uint64_t seed);

// The state of a drive nothing has been kept of: the scenario's revision, block 7 with the
// edition letter and the identity, the flash pattern.
DriveState InitialDriveState(const DeviceSpec& spec);
// The same, with the flash left empty for a caller that has the pattern at hand.
DriveState InitialDriveStateWithoutFlash(const DeviceSpec& spec);

// The revision after a restart: the four characters after the first "EMUREV:" in the flash,
// or nothing when the tag is absent (or too close to the end to carry four characters).
std::optional<std::string> FindRevisionTag(std::span<const std::uint8_t> flash);

}  // namespace emulator
