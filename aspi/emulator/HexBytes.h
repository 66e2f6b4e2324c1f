// Hexadecimal text read from scenarios and state files (protocol/HexText.h writes it).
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

}  // namespace emulator
