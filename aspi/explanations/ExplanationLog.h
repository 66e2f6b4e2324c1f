// The explanations an ASPI library of ours gives of its session (see protocol/AspiExplanations.h):
// kept for the program's optional entry point, and written on standard error until the
// program takes them over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace aspi_explanations {

class ExplanationLog {
public:
    explicit ExplanationLog(std::FILE* echo = stderr) : echo_(echo) {}

    // One explanation, without its line break.
    void Add(std::string_view line);
    // The entry point: copies the text as AspiExplanations.h says and takes the explanations
    // over from standard error.
    std::uint32_t Copy(char* buffer, std::uint32_t size);

private:
    std::mutex mutex_;
    std::string text_;
    bool takenOver_ = false;
    std::FILE* echo_;
};

// An output stream whose every line becomes one explanation, for code that explains itself on
// a std::ostream.
class ExplanationStream final : private std::streambuf, public std::ostream {
public:
    explicit ExplanationStream(ExplanationLog& log) : std::ostream(this), log_(log) {}

private:
    int overflow(int c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

    ExplanationLog& log_;
    std::string line_;
};

}  // namespace aspi_explanations
