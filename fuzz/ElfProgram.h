// The headers of a 64-bit little-endian ELF executable for x86-64 with one program header: a
// loaded, readable and writable part that covers the whole file, so that a package anywhere in
// it lies in writable data, as a build keeps it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace fuzzing {

constexpr std::size_t kElfHeaderSize = 64;
constexpr std::size_t kProgramHeaderSize = 56;
constexpr std::size_t kHeadersSize = kElfHeaderSize + kProgramHeaderSize;

inline void StoreLE(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void WriteElfHeaders(std::span<std::uint8_t> file) {
    constexpr std::uint8_t kIdent[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};  // 64-bit, little-endian, version 1
    std::copy(std::begin(kIdent), std::end(kIdent), file.begin());
    StoreLE(file, 16, 2, 2);                   // an executable
    StoreLE(file, 18, 62, 2);                  // x86-64
    StoreLE(file, 20, 1, 4);                   // version
    StoreLE(file, 32, kElfHeaderSize, 8);      // program headers right after this header
    StoreLE(file, 52, kElfHeaderSize, 2);      // header size
    StoreLE(file, 54, kProgramHeaderSize, 2);  // one program header
    StoreLE(file, 56, 1, 2);
    const std::size_t at = kElfHeaderSize;
    StoreLE(file, at, 1, 4);                 // PT_LOAD
    StoreLE(file, at + 4, 6, 4);             // PF_R | PF_W
    StoreLE(file, at + 32, file.size(), 8);  // p_filesz, from offset 0
    StoreLE(file, at + 40, file.size(), 8);  // p_memsz
}

}  // namespace fuzzing
