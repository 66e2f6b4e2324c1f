// The real system calls of the SG_IO layer.
#pragma once

#include "SystemCalls.h"

namespace sgaspi {

// Each override forwards to the matching POSIX or standard-library call. Open and Ioctl give
// failure as a negative errno, and the readers as an empty optional.
class LinuxSystemCalls final : public SystemCalls {
public:
    int Open(const std::string& path, int flags) override;
    void Close(int fd) override;
    // Returns 0 on success and -errno otherwise, without retrying on EINTR.
    int Ioctl(int fd, unsigned long request, void* argument) override;
    std::optional<std::vector<std::string>> ReadDirectory(const std::string& path) override;
    std::optional<std::string> ReadLink(const std::string& path) override;
    std::optional<std::string> ReadFile(const std::string& path) override;
    std::optional<std::string> OwningGroup(const std::string& path) override;
    void Sleep(std::chrono::milliseconds duration) override;
    std::chrono::steady_clock::time_point Now() override;
};

}  // namespace sgaspi
