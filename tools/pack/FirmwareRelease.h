// A firmware release as it goes into a program's package: the two images and the record
// fields the vendor fixes (target version, edition letter, force flag).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/Result.h"

namespace packing {

struct FirmwareRelease {
    std::vector<std::uint8_t> raw;
    std::optional<std::vector<std::uint8_t>> framed;  // none: the framed slot stays zero
    std::array<char, 4> targetVersion{};               // all zero: no target version
    std::uint8_t editionLetter = 0;                    // 0: none
    std::uint8_t forceFlag = 0;
};

// Four printable ASCII characters, or the empty text for "no target version".
Result<std::array<char, 4>> ParseTargetVersion(std::string_view text);

// Exactly one printable ASCII character.
Result<std::uint8_t> ParseEditionLetter(std::string_view text);

// Checks that both images fit their slots, that neither is empty or one byte value throughout
// (the framed image's payload, for the framed one), that the framed image carries its
// signature, and that the frame's own length keeps every read of it inside the framed slot.
// On success, the warnings about what is allowed but suspicious.
Result<std::vector<std::string>> CheckRelease(const FirmwareRelease& release);

}  // namespace packing
