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
};

// Upper-cases an ASCII letter; every other byte stays as it is.
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// Two ASCII digits as a number, worked in 8 bits: 10 x (tens - '0') + (ones - '0').
constexpr std::uint8_t TwoDigitNumber(char tens, char ones) {
    return static_cast<std::uint8_t>(10 * (static_cast<std::uint8_t>(tens) - 0x30) +
                                     (static_cast<std::uint8_t>(ones) - 0x30));
}

// Whether a drive's four-character revision is the target version, compared as the version
// questions compare it: the series letter exactly and the two-digit number (the first
// character is not used).
constexpr bool RevisionIsTarget(std::string_view revision, const TargetValues& target) {
    return revision.size() == 4 && revision[1] == target.SeriesLetter &&
           TwoDigitNumber(revision[2], revision[3]) == target.VersionNumber;
}

TargetValues DeriveTargetValues(const std::array<char, 4>& targetVersion);

// The text the version field shows: the version up to its terminating zero, upper-cased.
std::string TargetVersionText(const std::array<char, 4>& targetVersion);

}  // namespace package
