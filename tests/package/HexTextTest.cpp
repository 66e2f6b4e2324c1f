// Bytes shown as text: every log line, message and JSON field that shows a CDB, a sense, a
// digest, an offset or a drive's text goes through these, so their exact forms are pinned here.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/HexText.h"

namespace {

using hextext::Digits;
using hextext::Escaping;

struct HexBytesCase {
    std::vector<std::uint8_t> bytes;
    char separator;
    Digits digits;
    std::string shown;
};

TEST(HexText, HexBytes) {
    const std::vector<HexBytesCase> cases = {
        {{}, ' ', Digits::Upper, ""},
        {{0x00}, ' ', Digits::Upper, "00"},  // no separator after a single byte
        {{0x12, 0x00, 0x0F, 0xF3}, ' ', Digits::Upper, "12 00 0F F3"},
        {{0x12, 0x00, 0x0F, 0xF3}, '\0', Digits::Upper, "12000FF3"},
        {{0xAB, 0xCD, 0xEF}, '\0', Digits::Lower, "abcdef"},
        {{0x05, 0x24, 0x00}, ':', Digits::Upper, "05:24:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hextext::HexBytes(c.bytes, c.separator, c.digits), c.shown);
    }
}

TEST(HexText, AppendHexByteKeepsWhatIsThere) {
    std::string line = "status ";
    hextext::AppendHexByte(line, 0x02);
    hextext::AppendHexByte(line, 0xE0, Digits::Lower);
    EXPECT_EQ(line, "status 02e0");
}

TEST(HexText, HexNumberHasAtLeastTheDigitsAsked) {
    const struct {
        std::uint64_t value;
        int digits;
        std::string shown;
    } cases[] = {
        {0, 1, "0x0"},
        {0, 0, "0x0"},  // a zero still shows one digit
        {0x7, 2, "0x07"},
        {0x1A2B, 1, "0x1A2B"},
        {0x1234, 2, "0x1234"},  // a minimum, never a cut
        {0x070000, 8, "0x00070000"},
        {std::numeric_limits<std::uint64_t>::max(), 1, "0xFFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hextext::Hex(c.value, c.digits), c.shown) << c.value << " with " << c.digits << " digits";
    }
}

TEST(HexText, PrintableTextInBothEscapings) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        std::string hexOnly;
        std::string quoteAndBackslash;
    } cases[] = {
        {"", "", ""},
        {"VENDOR  DRIVE 1.0", "VENDOR  DRIVE 1.0", "VENDOR  DRIVE 1.0"},
        {" ~", " ~", " ~"},  // both ends of printable ASCII stay
        {"\x1F\x7F", "\\x1F\\x7F", "\\x1F\\x7F"},  // just outside them
        {"a\nb\r\t", "a\\x0Ab\\x0D\\x09", "a\\x0Ab\\x0D\\x09"},
        {"\x1B[2J", "\\x1B[2J", "\\x1B[2J"},  // a terminal control sequence loses its escape
        {"a\0b"sv, "a\\x00b", "a\\x00b"},
        {"\x80\xC3\xA9\xFF", "\\x80\\xC3\\xA9\\xFF", "\\x80\\xC3\\xA9\\xFF"},
        {"C:\\x41", "C:\\x5Cx41", "C:\\\\x41"},  // a backslash never reads as an escape
        {"say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hextext::PrintableText(c.text), c.hexOnly);
        EXPECT_EQ(hextext::PrintableText(c.text, Escaping::HexOnly), c.hexOnly);
        EXPECT_EQ(hextext::PrintableText(c.text, Escaping::QuoteAndBackslash), c.quoteAndBackslash);
    }
}

}  // namespace
