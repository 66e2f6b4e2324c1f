/*
 * The embedded package is read in place. The constructor cuts fixed-size spans for the raw and
 * framed slots, parses the version record, and derives the target values from its target version.
 * The accessors then read bounded ranges, frame header fields and OEM identities from those spans
 * without copying.
 */
#include "package/FirmwarePackage.h"

#include "protocol/ByteOrder.h"

namespace package {

namespace {
// Comparing length with N - offset avoids the wraparound that offset + length could hit. For
// example, with N=16 and offset 10, a length of 6 passes and 7 fails.
template <std::size_t N>
std::optional<std::span<const std::uint8_t>> Slice(std::span<const std::uint8_t, N> slot,
                                                   std::uint32_t offset, std::uint32_t length) {
    if (offset > N || length > N - offset) return std::nullopt;
    return std::span<const std::uint8_t>(slot).subspan(offset, length);
}
}  // namespace

// targets_ is initialised from record_, so record_ must stay declared before targets_.
FirmwarePackage::FirmwarePackage(std::span<const std::uint8_t, kPackageSize> bytes)
    : raw_(bytes.subspan<kRawSlotOffset, kRawSlotSize>()),
      framed_(bytes.subspan<kFramedSlotOffset, kFramedSlotSize>()),
      record_(VersionRecord::Parse(bytes.subspan<kRecordOffset, kRecordSize>())),
      targets_(DeriveTargetValues(record_.TargetVersion)) {}

std::optional<std::span<const std::uint8_t>> FirmwarePackage::RawImage(std::uint32_t offset,
                                                                       std::uint32_t length) const {
    return Slice(raw_, offset, length);
}

std::optional<std::span<const std::uint8_t>> FirmwarePackage::FramedImage(std::uint32_t offset,
                                                                          std::uint32_t length) const {
    return Slice(framed_, offset, length);
}

std::uint32_t FirmwarePackage::FramedPayloadLength() const {
    // The frame header stores the payload length big-endian.
    return endian::LoadBE32(framed_.subspan<kFramePayloadLengthOffset, 4>());
}

std::span<const std::uint8_t, kFrameSignatureSize> FirmwarePackage::FramedHeaderSignature() const {
    return framed_.subspan<kFrameSignatureOffset, kFrameSignatureSize>();
}

OemIdentity FirmwarePackage::FramedIdentity() const {
    return OemIdentity::From(framed_.subspan<kFrameIdentityOffset, 6>());
}

std::optional<OemIdentity> FirmwarePackage::RawIdentity(std::uint32_t parameterAreaOffset) const {
    // The sum is computed in 64 bits, so an offset near 0xFFFFFFFF cannot wrap past the slot
    // check.
    const std::uint64_t at = std::uint64_t{parameterAreaOffset} + kIdentityInParameterArea;
    if (at + 6 > kRawSlotSize) return std::nullopt;
    return OemIdentity::From(raw_.subspan(static_cast<std::size_t>(at)).first<6>());
}

}  // namespace package
