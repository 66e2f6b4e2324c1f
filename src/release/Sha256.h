// SHA-256 of a byte range, so that a packed image can be compared with `sha256sum` output.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace release {

// The digest as 64 lower-case hex digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace release
