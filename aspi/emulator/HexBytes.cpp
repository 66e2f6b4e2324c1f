/*
 * Turns scenario text into bytes and numbers, throwing ScenarioError with the caller's `what`
 * label in front, so the message names the key that held the bad text.
 */
#include "emulator/HexBytes.h"

#include "emulator/Scenario.h"
#include "protocol/HexText.h"

namespace emulator {

using hextext::HexDigitValue;

std::vector<std::uint8_t> ParseHexBytes(std::string_view text, const std::string& what) {
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a pair, or -1 between pairs: "4D B2" sets it to 4, then pushes 0x4D
    // and resets it, so a blank inside a pair ("4 D") throws.
    int high = -1;
    for (const char c : text) {
        if (c == ' ') {
            if (high >= 0) throw ScenarioError(what + ": a byte needs two hex digits");
            continue;
        }
        const int digit = HexDigitValue(c);
        if (digit < 0) throw ScenarioError(what + ": '" + std::string(1, c) + "' is not a hex digit");
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) throw ScenarioError(what + ": a byte needs two hex digits");
    return bytes;
}

std::uint64_t ParseHexNumber(std::string_view text, const std::string& what) {
    // Allows two to sixteen digits after the prefix, so the four-bit shifts below never push a
    // digit out of 64 bits; "0x" alone and seventeen digits are refused.
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        throw ScenarioError(what + ": \"" + std::string(text) + "\" is not a number like \"0x1F\"");
    }
    std::uint64_t value = 0;
    for (const char c : text.substr(2)) {
        const int digit = HexDigitValue(c);
        if (digit < 0) throw ScenarioError(what + ": \"" + std::string(text) + "\" is not a number like \"0x1F\"");
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace emulator
