/*
 * Turns the four stored target version characters into upper-cased letters, a number and display
 * text.
 */
#include "package/TargetValues.h"

namespace package {

TargetValues DeriveTargetValues(const std::array<char, 4>& v) {
    return {UpperAscii(v[0]), UpperAscii(v[1]), TwoDigitNumber(v[2], v[3]), IsDecimalDigit(v[2]) && IsDecimalDigit(v[3])};
}

std::string TargetVersionText(const std::array<char, 4>& v) {
    std::string text;
    for (char c : v) {
        // A zero ends the text early: {'u','b',0,'1'} gives "UB".
        if (c == '\0') break;
        text.push_back(UpperAscii(c));
    }
    return text;
}

}  // namespace package
