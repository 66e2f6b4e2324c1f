/*
 * Text helpers for log and history lines: message text on one line, a box's caption and answer
 * word, and UTC timestamps.
 */
#include "runlog/LogText.h"

#include <cstdio>
#include <ctime>

namespace runlog {

// A CRLF pair counts as one break: "a\r\nb" gives "a / b", while "a\n\nb" gives two separators.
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

// Ok, and any value outside the three, gives "OK".
std::string AnswerName(platform::MessageAnswer answer) {
    switch (answer) {
        case platform::MessageAnswer::Yes: return "Yes";
        case platform::MessageAnswer::No: return "No";
        case platform::MessageAnswer::Ok: break;
    }
    return "OK";
}

// The milliseconds are what the time has beyond its whole seconds, so 1500 ms past the epoch ends
// in ":01.500Z"; gmtime_s or gmtime_r gives the calendar fields in UTC.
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
