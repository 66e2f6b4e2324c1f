// Hexadecimal text for bytes and numbers, as scenarios, state files and the request log use it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

// "4D B2 52" or "4db252": pairs of hex digits, blanks between bytes allowed. Throws
// ScenarioError naming `what` on any other character or an odd digit count.
std::vector<std::uint8_t> ParseHexBytes(std::string_view text, const std::string& what);

// "0x070000": a number written in hex with the 0x prefix; throws ScenarioError naming `what`.
std::uint64_t ParseHexNumber(std::string_view text, const std::string& what);

// Upper-case hex digits, bytes separated by `separator` (none when it is '\0').
std::string FormatHex(std::span<const std::uint8_t> bytes, char separator = ' ');

}  // namespace emulator
