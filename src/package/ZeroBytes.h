// Zero scans over the package's slots, which are megabytes long: a block at a time through
// memcmp against zeros, so that the library's vectorised compare does the work, not a loop over
// single bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace package {

// Whether every byte is zero (true for no bytes).
bool AllZero(std::span<const std::uint8_t> bytes);

// The length up to and including the last non-zero byte: 0 when every byte is zero.
std::size_t UsedLength(std::span<const std::uint8_t> bytes);

}  // namespace package
