// Text between the program (UTF-8 in std::string) and the wide-character Windows API.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// The system's text for a Windows error code, without the trailing line break.
std::string SystemErrorText(unsigned long code);

}  // namespace platform
