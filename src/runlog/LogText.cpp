#include "runlog/LogText.h"

#include <cstdio>
#include <ctime>

namespace runlog {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) text.push_back(' ');
        text.push_back(kHexDigits[byte >> 4]);
        text.push_back(kHexDigits[byte & 0x0F]);
    }
    return text;
}

std::string PrintableText(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E && byte != '\\') {
            printable.push_back(c);
        } else {
            printable += "\\x";
            printable.push_back(kHexDigits[byte >> 4]);
            printable.push_back(kHexDigits[byte & 0x0F]);
        }
    }
    return printable;
}

std::string OneLine(std::string_view text) {
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' || text[i] == '\r') {
            line += " / ";
        } else {
            line.push_back(text[i]);
        }
    }
    return line;
}

std::string CaptionOf(const platform::MessageBox& box) { return box.caption ? *box.caption : platform::kDefaultMessageCaption; }

std::string AnswerName(platform::MessageAnswer answer) {
    switch (answer) {
        case platform::MessageAnswer::Yes: return "Yes";
        case platform::MessageAnswer::No: return "No";
        case platform::MessageAnswer::Ok: break;
    }
    return "OK";
}

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &whole);
#else
    gmtime_r(&whole, &utc);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

}  // namespace runlog
