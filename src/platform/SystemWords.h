// The words a message gives for a failed system call and for a file's permission bits, written
// one way for every layer. Header-only, so that the ASPI libraries and the tools share it with
// the program.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

// "No such file or directory" for ENOENT. Through the C library's reentrant form, so that threads
// asking at the same time do not share one buffer.
inline std::string SystemWords(int error) {
    char buffer[256] = {};
#ifdef _WIN32
    if (::strerror_s(buffer, sizeof buffer, error) != 0) return "error " + std::to_string(error);
    return buffer;
#else
    return ::strerror_r(error, buffer, sizeof buffer);  // the GNU form: returns the text
#endif
}

// "0644": the permission bits (with set-user, set-group and sticky) in four octal digits.
inline std::string ModeText(mode_t mode) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777));
    return digits;
}

}  // namespace platform
