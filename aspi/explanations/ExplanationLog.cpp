/*
 * Collects explanation lines in one text under a mutex and echoes each to the echo stream until
 * Copy first runs. ExplanationStream splits ostream output at line breaks and hands each finished
 * line to Add.
 */
#include "ExplanationLog.h"

#include <algorithm>
#include <cstring>

namespace aspi_explanations {

void ExplanationLog::Add(std::string_view line) {
    std::lock_guard lock(mutex_);
    text_.append(line);
    text_.push_back('\n');
    // Once Copy has been called, lines are only kept and no longer echoed.
    if (!takenOver_ && echo_ != nullptr) {
        std::fwrite(line.data(), 1, line.size(), echo_);
        std::fputc('\n', echo_);
        std::fflush(echo_);
    }
}

std::uint32_t ExplanationLog::Copy(char* buffer, std::uint32_t size) {
    std::lock_guard lock(mutex_);
    takenOver_ = true;
    if (buffer != nullptr && size > 0) {
        // One byte is kept for the terminator: 10 bytes of text copied into a size of 4 gives 3
        // bytes plus '\0', and the call still returns 10.
        const std::size_t length = std::min<std::size_t>(text_.size(), size - 1);
        std::memcpy(buffer, text_.data(), length);
        buffer[length] = '\0';
    }
    return static_cast<std::uint32_t>(text_.size());
}

int ExplanationStream::overflow(int c) {
    if (c == std::streambuf::traits_type::eof()) return std::streambuf::traits_type::not_eof(c);
    if (c == '\n') {
        log_.Add(line_);
        line_.clear();
    } else {
        // A partial line waits in line_ until its line break arrives.
        line_.push_back(static_cast<char>(c));
    }
    return c;
}

std::streamsize ExplanationStream::xsputn(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) overflow(static_cast<unsigned char>(text[i]));
    return count;
}

}  // namespace aspi_explanations
