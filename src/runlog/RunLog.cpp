#include "runlog/RunLog.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace runlog {

namespace {
constexpr auto kFlushInterval = std::chrono::milliseconds(250);
constexpr std::size_t kBufferSize = 64 * 1024;
}  // namespace

RunLog::RunLog(std::ostream& errors) : errors_(errors) {}

RunLog::~RunLog() { Close(); }

bool RunLog::Open(const std::filesystem::path& file) {
    Close();
    path_ = file;
    std::error_code error;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
    errno = 0;
    file_ = std::fopen(file.string().c_str(), "w");
    if (file_ == nullptr) {
        Fail("cannot create", errno != 0 ? errno : (error ? error.value() : EIO));
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, kBufferSize);
    start_ = lastFlush_ = std::chrono::steady_clock::now();
    return true;
}

void RunLog::Write(std::string_view text) {
    if (file_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    // "   12.345678 " then the text: seconds padded to four digits, microseconds.
    char prefix[32];
    char* end = std::to_chars(prefix, prefix + 20, micros / 1000000).ptr;
    const std::size_t secondsWidth = static_cast<std::size_t>(end - prefix);
    char stamp[40];
    std::size_t at = 0;
    for (std::size_t pad = secondsWidth; pad < 4; ++pad) stamp[at++] = ' ';
    std::memcpy(stamp + at, prefix, secondsWidth);
    at += secondsWidth;
    stamp[at++] = '.';
    long long fraction = micros % 1000000;
    for (int digit = 5; digit >= 0; --digit) {
        stamp[at + static_cast<std::size_t>(digit)] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    at += 6;
    stamp[at++] = ' ';

    if (std::fwrite(stamp, 1, at, file_) != at || std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
        std::fputc('\n', file_) == EOF) {
        Fail("cannot write", errno != 0 ? errno : EIO);
        return;
    }
    if (now - lastFlush_ >= kFlushInterval) Flush();
}

void RunLog::Flush() {
    if (file_ == nullptr) return;
    lastFlush_ = std::chrono::steady_clock::now();
    errno = 0;
    if (std::fflush(file_) != 0) Fail("cannot write", errno != 0 ? errno : EIO);
}

void RunLog::Close() {
    if (file_ == nullptr) return;
    Flush();
    if (file_ != nullptr) {
        errno = 0;
        if (std::fclose(file_) != 0) {
            file_ = nullptr;
            Fail("cannot write", errno != 0 ? errno : EIO);
        }
        file_ = nullptr;
    }
}

void RunLog::Fail(const char* what, int error) {
    failed_ = true;
    if (file_ != nullptr) {
        std::fclose(file_);  // what it still holds cannot be written either
        file_ = nullptr;
    }
    errors_ << "mavrek: " << what << " the run log " << path_.string() << ": " << std::strerror(error)
            << "; the run goes on without it\n"
            << std::flush;
}

}  // namespace runlog
