// Small text helpers for the tool's messages.
#pragma once

#include <string>
#include <string_view>

#include "protocol/HexText.h"

namespace release {

// "0x1A2B", upper-case digits, at least `digits` of them.
using hextext::Hex;

// "4D B2 52 AD": bytes as upper-case hex pairs separated by spaces.
using hextext::HexBytes;

using hextext::IsPrintableAscii;

// Text shown between quotes: printable ASCII as it is, a backslash and a double quote as \\ and
// \", every other byte as \xNN.
inline std::string Printable(std::string_view text) {
    return hextext::PrintableText(text, hextext::Escaping::QuoteAndBackslash);
}

}  // namespace release
