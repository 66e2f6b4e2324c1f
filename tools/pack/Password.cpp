/*
 * Gets a key's password either from the first line of an owner-only file or from the controlling
 * terminal with echo off, asked twice if requested. Both paths use ReadLine and its kMaxPassword
 * limit. Every failure comes back as a refusal naming its cause, and an empty password is refused
 * on both paths.
 */
#include "pack/Password.h"
#include "platform/SystemWords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace packing {

namespace {

constexpr std::size_t kMaxPassword = 1024;

// Reads up to the first newline (or the end) from `fd`; false when it holds more than kMaxPassword bytes.
bool ReadLine(int fd, std::string& line) {
    // Reads one byte per call so that nothing after the newline is consumed. An interrupted read
    // is retried, and the end of input ends the line like a newline does. A line of exactly
    // kMaxPassword bytes is accepted; one more byte before the newline returns false.
    char c = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') return true;
        if (line.size() == kMaxPassword) return false;
        line += c;
    }
}

// Echo off on the terminal for as long as it lives.
class EchoOff {
public:
    // If the terminal's settings cannot be read or changed, active_ stays false and the destructor
    // restores nothing. TCSAFLUSH also drops any input typed before the prompt.
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_; }

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

Result<std::string> Prompt(int tty, const char* question) {
    using R = Result<std::string>;
    (void)!::write(tty, question, std::strlen(question));
    std::string answer;
    bool fits = false;
    {
        EchoOff quiet(tty);
        // Without echo turned off the password is not read at all, so it is never shown on the
        // screen.
        if (!quiet.active()) return R::Refuse("cannot turn off the echo of the terminal");
        // The EchoOff scope closes right after the read, so the terminal is restored before the
        // newline that stands in for the unechoed Enter is written.
        fits = ReadLine(tty, answer);
    }
    (void)!::write(tty, "\n", 1);
    if (!fits) return R::Refuse("the password is longer than " + std::to_string(kMaxPassword) + " bytes");
    if (answer.empty()) return R::Refuse("an empty password was given");
    return R::Ok(std::move(answer));
}

}  // namespace

Result<std::string> ReadPasswordFile(const std::filesystem::path& file) {
    using R = Result<std::string>;
    // O_NOFOLLOW makes the open fail when the path is a symbolic link, and fstat works on the
    // descriptor just opened, so the checks and the read apply to the same file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return R::Refuse("cannot open the password file " + file.string() + ": " + platform::SystemWords(errno));
    struct stat status {};
    std::string password;
    std::string problem;
    // The checks stop at the first problem, and the descriptor is closed on every path. The mask
    // 077 covers every group and other permission bit, so even a file its group can read is
    // refused.
    if (::fstat(fd, &status) != 0) problem = "cannot read its status: " + platform::SystemWords(errno);
    else if (!S_ISREG(status.st_mode)) problem = "it is not a regular file";
    else if ((status.st_mode & 077) != 0) problem = "others can read or change it; make it private with chmod 600";
    else if (!ReadLine(fd, password)) problem = "its first line is longer than " + std::to_string(kMaxPassword) + " bytes";
    else if (password.empty()) problem = "its first line is empty";
    ::close(fd);
    if (!problem.empty()) return R::Refuse("password file " + file.string() + ": " + problem);
    return R::Ok(std::move(password));
}

Result<std::string> AskPassword(bool confirm) {
    using R = Result<std::string>;
    // /dev/tty names the controlling terminal even when standard input and output are redirected;
    // O_NOCTTY keeps the open from making it the controlling terminal.
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        return R::Refuse("no terminal to ask for the password; give --password-file FILE (or make a key with "
                         "--unencrypted)");
    }
    auto first = Prompt(tty, "Password: ");
    // A failed second prompt replaces the first answer, and so does a mismatch, so the first
    // password is returned only when both answers agree.
    if (first && confirm) {
        auto second = Prompt(tty, "Password (again): ");
        if (!second) first = second;
        else if (second.value() != first.value()) first = R::Refuse("the two passwords differ");
    }
    ::close(tty);
    return first;
}

}  // namespace packing
