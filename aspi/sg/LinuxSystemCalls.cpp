/*
 * Implements the SystemCalls seam with POSIX calls. Open and Ioctl report failure as -errno, and
 * the readers report it as an empty optional, so callers test results without reading errno.
 */
#include "LinuxSystemCalls.h"

#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace sgaspi {

int LinuxSystemCalls::Open(const std::string& path, int flags) {
    int fd;
    do {
        // O_CLOEXEC is added to every open, so no descriptor passes into a program started with
        // exec.
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : -errno;
}

void LinuxSystemCalls::Close(int fd) { ::close(fd); }

int LinuxSystemCalls::Ioctl(int fd, unsigned long request, void* argument) {
    // Not repeated on EINTR: SG_IO would send the command a second time.
    return ::ioctl(fd, request, argument) == 0 ? 0 : -errno;
}

std::optional<std::vector<std::string>> LinuxSystemCalls::ReadDirectory(const std::string& path) {
    // Entries come back in the order readdir gives them; callers that need an order sort the names
    // themselves.
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<std::string> LinuxSystemCalls::ReadLink(const std::string& path) {
    std::array<char, 4096> target;
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    // A result that fills the whole buffer may be cut short, so it counts as a failure rather than
    // being returned truncated.
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    return std::string(target.data(), static_cast<std::size_t>(length));
}

std::optional<std::string> LinuxSystemCalls::ReadFile(const std::string& path) {
    const int fd = Open(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    // sysfs attributes are at most a page long; the mount table of a busy system runs to many
    // pages. Stop well after either.
    std::string content;
    std::array<char, 4096> chunk;
    // The 4 MiB cap is checked before each read, so content can pass it by up to one 4096-byte
    // chunk.
    while (content.size() < 4 * 1024 * 1024) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        // An interrupted read is repeated; any other read error discards what was read so far.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        content.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

std::optional<std::string> LinuxSystemCalls::OwningGroup(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    group entry{};
    group* found = nullptr;
    std::array<char, 4096> scratch;
    // A failed lookup, or a group id with no entry (found left null), gives nothing.
    if (::getgrgid_r(info.st_gid, &entry, scratch.data(), scratch.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;  // a bare number would not help the user
    }
    return std::string(found->gr_name);
}

void LinuxSystemCalls::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// steady_clock is monotonic, so intervals measured with Now are not upset by changes to the wall
// clock.
std::chrono::steady_clock::time_point LinuxSystemCalls::Now() { return std::chrono::steady_clock::now(); }

}  // namespace sgaspi
