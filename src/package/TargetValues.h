// The target letters and number derived from the package's target version text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace package {

struct TargetValues {
    char ModelLetter = 0;    // first character, upper-cased
    char SeriesLetter = 0;   // second character, upper-cased
    std::uint8_t VersionNumber = 0;  // 10 x third + fourth digit, in 8 bits, as stored
    bool VersionIsDecimal = false;   // the third and fourth characters are both digits
};

constexpr bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Upper-cases an ASCII letter; every other byte stays as it is.
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// Two ASCII digits as a number, worked in 8 bits: 10 x (tens - '0') + (ones - '0').
constexpr std::uint8_t TwoDigitNumber(char tens, char ones) {
    return static_cast<std::uint8_t>(10 * (static_cast<std::uint8_t>(tens) - 0x30) +
                                     (static_cast<std::uint8_t>(ones) - 0x30));
}

// Whether a drive's four-character revision, read back after its flash, is the target version
// text (TargetVersionText): all four characters, each exactly (the target's upper-cased, the
// drive's as it reports them). No character is left out and none is read as a number, so
// "XB0<" or "ub12" is not "UB12".
constexpr bool RevisionIsTarget(std::string_view revision, std::string_view targetText) {
    return revision.size() == 4 && revision == targetText;
}

TargetValues DeriveTargetValues(const std::array<char, 4>& targetVersion);

// The text the version field shows: the version up to its terminating zero, upper-cased.
std::string TargetVersionText(const std::array<char, 4>& targetVersion);

}  // namespace package
