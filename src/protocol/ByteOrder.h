// Big-endian numbers of CDBs, drive replies and frame headers; little-endian ones of the
// package's version record (and of the emulator's disc). The program's one byte-order helper.
#pragma once

#include <cstdint>
#include <span>

namespace endian {

inline std::uint32_t LoadBE32(std::span<const std::uint8_t, 4> b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}
inline std::uint32_t LoadBE24(std::span<const std::uint8_t, 3> b) {
    return std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | b[2];
}
inline std::uint16_t LoadBE16(std::span<const std::uint8_t, 2> b) {
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}
inline std::uint32_t LoadLE32(std::span<const std::uint8_t, 4> b) {
    return std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0];
}
inline void StoreBE16(std::uint32_t v, std::span<std::uint8_t, 2> b) {
    b[0] = static_cast<std::uint8_t>(v >> 8);
    b[1] = static_cast<std::uint8_t>(v);
}
inline void StoreBE32(std::uint32_t v, std::span<std::uint8_t, 4> b) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}
inline void StoreLE16(std::uint32_t v, std::span<std::uint8_t, 2> b) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreLE32(std::uint32_t v, std::span<std::uint8_t, 4> b) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace endian
