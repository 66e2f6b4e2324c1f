// Bytes shown as text, the one way every layer writes them: hex pairs for CDBs, sense data and
// digests, "0x" numbers for offsets and codes, and a drive's or a file's bytes made safe for
// one line. Header-only, so that the ASPI libraries, the emulator and the tools share it with
// the program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hextext {

enum class Digits { Upper, Lower };

inline void AppendHexByte(std::string& out, std::uint8_t byte, Digits digits = Digits::Upper) {
    const char* set = digits == Digits::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out.push_back(set[byte >> 4]);
    out.push_back(set[byte & 0x0F]);
}

// "12 00 00 24": two hex digits per byte, `separator` between bytes (none when it is '\0').
inline std::string HexBytes(std::span<const std::uint8_t> bytes, char separator = ' ',
                            Digits digits = Digits::Upper) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && separator != '\0') text.push_back(separator);
        AppendHexByte(text, bytes[i], digits);
    }
    return text;
}

// "0x1A2B": upper-case digits, at least `minDigits` of them.
inline std::string Hex(std::uint64_t value, int minDigits = 1) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEF"[value & 0x0F]);
        value >>= 4;
    } while (value != 0);
    if (minDigits > 0 && digits.size() < static_cast<std::size_t>(minDigits)) {
        digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
    }
    return "0x" + digits;
}

// The value of one hex digit, either case, or -1 for a character that is none. Every reader of
// hex text (scenario files, the demo's identity, digests) decides on a digit here.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool IsPrintableAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
}

// How a backslash and a double quote are written. Either way a line never breaks, stays plain
// ASCII, and every backslash in it starts an escape.
enum class Escaping {
    // The log's and the terminal's form: a backslash as \x5C, a double quote as it is.
    HexOnly,
    // The release reader's form, for text shown between double quotes: \\ and \".
    QuoteAndBackslash,
};

// Printable ASCII as it is; a control character or a byte above 0x7E as \xNN.
inline std::string PrintableText(std::string_view text, Escaping escaping = Escaping::HexOnly) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const bool special = c == '\\' || (escaping == Escaping::QuoteAndBackslash && c == '"');
        if (IsPrintableAscii(c) && !special) {
            shown.push_back(c);
        } else if (special && escaping == Escaping::QuoteAndBackslash) {
            shown.push_back('\\');
            shown.push_back(c);
        } else {
            shown += "\\x";
            AppendHexByte(shown, static_cast<std::uint8_t>(c));
        }
    }
    return shown;
}

}  // namespace hextext
