// SHA-256 of a byte range, so that a packed image can be compared with `sha256sum` output.
#pragma once

#include <cstdint>
#include <span>
#include <algorithm>
#include <string>
#include <string_view>

namespace release {

// The digest as 64 lower-case hex digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// Whether `text` is a digest as Sha256Hex and sha256sum write it: 64 lower-case hex digits.
inline bool IsSha256Hex(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace release
