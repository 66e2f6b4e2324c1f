/*
 * Formats numbers and bytes as upper-case hex and escapes text for messages, each through snprintf
 * into a small buffer on the stack.
 */
#include "release/TextFormat.h"

#include <cstdio>

namespace release {

std::string Hex(std::uint64_t value, int digits) {
    char text[32];
    // The * takes `digits` as a minimum width padded with zeros, so Hex(0x1A, 4) gives "0x001A";
    // 32 characters hold "0x" and all 16 digits of the largest value.
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (i) text += ' ';
        text += pair;
    }
    return text;
}

bool IsPrintableAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
}

std::string Printable(std::string_view text) {
    std::string shown;
    for (char c : text) {
        // The backslash and the double quote are printable too, but they are escaped so the quoted
        // text stays unambiguous.
        if (IsPrintableAscii(c) && c != '\\' && c != '"') {
            shown += c;
        } else if (c == '\\' || c == '"') {
            shown += '\\';
            shown += c;
        } else {
            char escaped[8];
            // A byte outside printable ASCII becomes four characters, so a newline shows as \x0A.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            shown += escaped;
        }
    }
    return shown;
}

}  // namespace release
