// The package's version record: the target version and flags fixed by the build, and the
// working fields that start-up fills in (flash geometry, image mode).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "package/PackageLayout.h"

namespace package {

struct VersionRecord {
    std::uint8_t EditionLetter = 0;
    std::array<char, 4> TargetVersion{};  // as stored; a zero ends it early
    std::uint32_t ImageStart = 0;
    std::uint32_t ImageSize = 0;
    std::uint32_t ChunkSize = 0;
    std::uint8_t ClickCount = 0;
    std::uint8_t ForceFlag = 0;
    std::uint32_t FlashSize = 0;
    std::uint8_t ImageMode = kImageModeRaw;
    std::uint8_t SignatureMatchCount = 0;
    std::array<char, kFrameSignatureSize> FramedImageSignature{};

    // Reads the 52 bytes of a record as the package holds them.
    static VersionRecord Parse(std::span<const std::uint8_t, kRecordSize> bytes);
    // The 52 bytes of this record (the library handle field stays zero).
    std::array<std::uint8_t, kRecordSize> Serialize() const;
};

// The record of a freshly built program, before a release is packed into it.
VersionRecord DeliveredRecord();

}  // namespace package
