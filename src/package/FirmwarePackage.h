// The firmware package a build carries: read in place, never copied. The image slots are
// read-only; the version record is taken once at start and its working fields change.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "package/OemIdentity.h"
#include "package/PackageLayout.h"
#include "package/TargetValues.h"
#include "package/VersionRecord.h"

namespace package {

class FirmwarePackage {
public:
    // `bytes` is the whole package, starting at its marker (kPackageSize bytes).
    explicit FirmwarePackage(std::span<const std::uint8_t, kPackageSize> bytes);

    // Byte ranges of the slots; nullopt when the range does not lie inside the slot.
    std::optional<std::span<const std::uint8_t>> RawImage(std::uint32_t offset, std::uint32_t length) const;
    std::optional<std::span<const std::uint8_t>> FramedImage(std::uint32_t offset, std::uint32_t length) const;

    std::uint32_t FramedPayloadLength() const;
    std::span<const std::uint8_t, kFrameSignatureSize> FramedHeaderSignature() const;
    OemIdentity FramedIdentity() const;
    // The identity at parameterAreaOffset + 0x3FA of the raw image; nullopt when it would
    // lie outside the raw slot.
    std::optional<OemIdentity> RawIdentity(std::uint32_t parameterAreaOffset) const;

    VersionRecord& Record() { return record_; }
    const VersionRecord& Record() const { return record_; }
    const TargetValues& Targets() const { return targets_; }

private:
    std::span<const std::uint8_t, kRawSlotSize> raw_;
    std::span<const std::uint8_t, kFramedSlotSize> framed_;
    VersionRecord record_;
    TargetValues targets_;
};

}  // namespace package
