// Big-endian numbers of drive replies and frame headers, little-endian ones of the record.
#pragma once

#include <cstdint>
#include <span>

namespace package {

// Reads the most significant byte first: bytes 12 34 56 78 give 0x12345678.
inline std::uint32_t LoadBE32(std::span<const std::uint8_t, 4> b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}
inline std::uint32_t LoadBE24(std::span<const std::uint8_t, 3> b) {
    return std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | b[2];
}
inline std::uint16_t LoadBE16(std::span<const std::uint8_t, 2> b) {
    // The bytes promote to int before the shift; the cast keeps the low 16 bits.
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}
// This mirrors LoadBE32: the same bytes 12 34 56 78 give 0x78563412.
inline std::uint32_t LoadLE32(std::span<const std::uint8_t, 4> b) {
    return std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0];
}
// Writes the least significant byte first; StoreBE32 writes the most significant first, so each
// store round-trips with its matching load.
inline void StoreLE32(std::uint32_t v, std::span<std::uint8_t, 4> b) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreBE32(std::uint32_t v, std::span<std::uint8_t, 4> b) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

}  // namespace package
