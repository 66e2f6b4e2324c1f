// Small text helpers for the tool's messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace release {

// "0x1A2B", upper-case digits, at least `digits` of them.
std::string Hex(std::uint64_t value, int digits = 1);

// "4D B2 52 AD": bytes as upper-case hex pairs separated by spaces.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// Text shown between quotes: printable ASCII as it is, every other byte as \xNN.
std::string Printable(std::string_view text);

bool IsPrintableAscii(char c);

}  // namespace release
