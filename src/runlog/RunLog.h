// The log of one run: a text file, one line per event, each line starting with the seconds
// since the run began. Writing is buffered and flushed at least every quarter of a second, at
// every message and wait, and at the end, so that a command costs the program next to nothing
// and a crash loses at most the last moments.
//
// A log that cannot be written costs the log, never the run: the first failure is told on the
// error stream in one line, and from then on the log writes nothing.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace runlog {

class RunLog {
public:
    explicit RunLog(std::ostream& errors);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Creates the file (and its folder); false, after the one line on the error stream, when
    // it cannot.
    bool Open(const std::filesystem::path& file);
    bool Writing() const { return file_ != nullptr; }
    // The log could not be created or written: it is incomplete or missing.
    bool Failed() const { return failed_; }
    const std::filesystem::path& Path() const { return path_; }

    // One line; a line break inside `text` is written as it is, so callers pass one line.
    void Write(std::string_view text);
    // Writes the buffered lines to the file.
    void Flush();
    // Flushes and closes; later writes do nothing.
    void Close();

private:
    void Fail(const char* what, int error);

    std::ostream& errors_;
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastFlush_;
};

}  // namespace runlog
