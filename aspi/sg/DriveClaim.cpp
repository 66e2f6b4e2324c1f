#include "DriveClaim.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sgaspi {

namespace {

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const auto end = line.find(' ');
        fields.push_back(line.substr(0, end));
        line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    }
    return fields;
}

// The kernel writes a space, tab, newline or backslash in a path as \ and three octal digits.
std::string Unescaped(std::string_view path) {
    std::string text;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool octal = path[i] == '\\' && i + 3 < path.size() &&
                           path.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos;
        if (octal) {
            text += static_cast<char>((path[i + 1] - '0') * 64 + (path[i + 2] - '0') * 8 + (path[i + 3] - '0'));
            i += 3;
        } else {
            text += path[i];
        }
    }
    return text;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string Why(SystemCalls& system, const std::string& name, const std::string& node, int error) {
    switch (error) {
        case EBUSY: {
            // The kernel says only "busy": a mount of the disc is the one holder we can name.
            const auto table = system.ReadFile(kMountInfo);
            const auto number = system.ReadFile("/sys/class/block/" + name + "/dev");
            if (table) {
                if (const auto mount = MountPointIn(*table, name, number ? Trimmed(*number) : std::string())) {
                    return "mounted at " + *mount;
                }
            }
            return "in use by another program";
        }
        case EACCES:
        case EPERM: return "permission denied on " + node;
        case ENOMEDIUM:
        case ENXIO:
        case ENODEV: return node + " has gone away";
        default: return node + " cannot be opened: " + std::strerror(error);
    }
}

}  // namespace

std::optional<std::string> MountPointIn(std::string_view mountInfo, std::string_view name, std::string_view number) {
    const std::string node = "/dev/" + std::string(name);
    while (!mountInfo.empty()) {
        const auto end = mountInfo.find('\n');
        const std::string_view line = mountInfo.substr(0, end);
        mountInfo = end == std::string_view::npos ? std::string_view{} : mountInfo.substr(end + 1);
        // id parent major:minor root mount-point options [optional fields] - type source options
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.size() < 5) continue;
        std::string_view source;
        for (std::size_t i = 5; i + 2 < fields.size(); ++i) {
            if (fields[i] == "-") {
                source = fields[i + 2];
                break;
            }
        }
        if ((!number.empty() && fields[2] == number) || Unescaped(source) == node) return Unescaped(fields[4]);
    }
    return std::nullopt;
}

std::optional<std::string> BlockDeviceOf(SystemCalls& system, const SgDevice& device) {
    const auto names = system.ReadDirectory(std::string("/sys/class/scsi_generic/") + device.name + "/device/block");
    if (!names || names->empty()) return std::nullopt;
    return names->front();
}

BlockClaim TakeExclusively(SystemCalls& system, const SgDevice& device) {
    BlockClaim claim;
    const auto name = BlockDeviceOf(system, device);
    if (!name) return claim;
    claim.node = "/dev/" + *name;
    // Non-blocking: the open neither waits for a disc nor asks for one; read-write, since the
    // exclusive open of a block device is one that could write to it.
    const int fd = system.Open(claim.node, O_RDWR | O_NONBLOCK | O_EXCL);
    if (fd >= 0) {
        claim.fd = fd;
    } else {
        claim.refused = Why(system, *name, claim.node, -fd);
    }
    return claim;
}

}  // namespace sgaspi
