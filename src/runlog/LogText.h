// Small text helpers for the run's log and the terminal: bytes in hex, a drive's text made
// safe for one line, a message box on one line, and times in UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Shell.h"
#include "protocol/HexText.h"

namespace runlog {

// "12 00 00 24": two upper-case hex digits per byte, separated by blanks.
using hextext::HexBytes;

// A drive's bytes as text for one line: printable ASCII as it is, anything else (a control
// character, a byte above 0x7E, a backslash) as \xNN, so that a line never breaks and stays
// plain ASCII.
using hextext::PrintableText;

// A message's text on one line, its line breaks kept as " / ".
std::string OneLine(std::string_view text);

// The caption a message box shows: its own, or the system's default one.
std::string CaptionOf(const platform::MessageBox& box);

std::string AnswerName(platform::MessageAnswer answer);

// "2026-12-13T03:05:12.345Z"
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace runlog
