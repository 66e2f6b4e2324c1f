/*
 * Encodes and decodes the Bulk-Only command and status wrappers, with every multi-byte field
 * little-endian.
 */
#include "BulkOnly.h"

namespace usbdrive {

namespace {
constexpr std::uint32_t kCommandSignature = 0x43425355;  // "USBC"
constexpr std::uint32_t kStatusSignature = 0x53425355;   // "USBS"

std::uint32_t LE32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

void PutLE32(std::uint8_t* to, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
}  // namespace

std::optional<CommandWrapper> ParseCommandWrapper(std::span<const std::uint8_t> bytes) {
    // The size must be exactly 31 bytes and the signature must match.
    if (bytes.size() != kCommandWrapperSize || LE32(bytes, 0) != kCommandSignature) return std::nullopt;
    const std::uint8_t flags = bytes[12];
    const std::uint8_t lun = bytes[13];
    const std::uint8_t cdbLength = bytes[14];
    // Of the flags, only bit 7 (the direction) may be set, and the LUN's upper four bits must be
    // clear.
    if ((flags & 0x7F) != 0 || (lun & 0xF0) != 0 || cdbLength == 0 || cdbLength > kLongestCdb) return std::nullopt;
    CommandWrapper wrapper;
    wrapper.tag = LE32(bytes, 4);
    wrapper.dataLength = LE32(bytes, 8);
    wrapper.dataIn = (flags & 0x80) != 0;
    wrapper.lun = lun;
    // The CDB starts at byte 15. Only cdbLength bytes are copied, and the rest of the 16-byte
    // field is ignored.
    wrapper.cdb.assign(bytes.begin() + 15, bytes.begin() + 15 + cdbLength);
    return wrapper;
}

std::array<std::uint8_t, kStatusWrapperSize> MakeStatusWrapper(std::uint32_t tag, std::uint32_t residue,
                                                               CommandStatus status) {
    // Zero-initialized, so any unset bytes stay 0.
    std::array<std::uint8_t, kStatusWrapperSize> bytes{};
    PutLE32(&bytes[0], kStatusSignature);
    PutLE32(&bytes[4], tag);
    PutLE32(&bytes[8], residue);
    bytes[12] = static_cast<std::uint8_t>(status);
    return bytes;
}

}  // namespace usbdrive
