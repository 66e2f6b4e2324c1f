// Every system call the SG_IO layer makes, behind one interface, so that the tests can run the
// layer against a made-up sysfs tree and a scripted SG_IO.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sgaspi {

class SystemCalls {
public:
    virtual ~SystemCalls() = default;

    // Opens a file; the descriptor, or -errno.
    virtual int Open(const std::string& path, int flags) = 0;
    virtual void Close(int fd) = 0;
    // 0, or -errno.
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    // The entries of a directory (without "." and ".."), or nothing when it cannot be read.
    virtual std::optional<std::vector<std::string>> ReadDirectory(const std::string& path) = 0;
    // The target of a symbolic link, or nothing.
    virtual std::optional<std::string> ReadLink(const std::string& path) = 0;
    // The whole content of a (small) file, or nothing.
    virtual std::optional<std::string> ReadFile(const std::string& path) = 0;
    // The name of the group that owns a file, for advice when it cannot be opened; nothing when
    // the group has no name.
    virtual std::optional<std::string> OwningGroup(const std::string& path) = 0;
    // Waits; the monotonic clock.
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    virtual std::chrono::steady_clock::time_point Now() = 0;
};

}  // namespace sgaspi
