#include "DriveClaim.h"
#include "platform/SystemWords.h"

#include <fcntl.h>
#include <libmount.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sgaspi {

namespace {

struct CloseStream {
    void operator()(FILE* stream) const { std::fclose(stream); }
};
struct ReleaseTable {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct FreeIterator {
    void operator()(libmnt_iter* iterator) const { mnt_free_iter(iterator); }
};

// "11:0" as a device number; nothing when it is not one.
std::optional<dev_t> DeviceNumber(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    unsigned int major = 0;
    unsigned int minor = 0;
    const auto majorEnd = text.data() + colon;
    const auto [afterMajor, majorError] = std::from_chars(text.data(), majorEnd, major);
    const auto [afterMinor, minorError] = std::from_chars(majorEnd + 1, text.data() + text.size(), minor);
    if (majorError != std::errc{} || minorError != std::errc{} || afterMajor != majorEnd ||
        afterMinor != text.data() + text.size()) {
        return std::nullopt;
    }
    return makedev(major, minor);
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
        default: return node + " cannot be opened: " + platform::SystemWords(error);
    }
}

}  // namespace

std::optional<std::string> MountPointIn(std::string_view mountInfo, std::string_view name, std::string_view number) {
    if (mountInfo.empty()) return std::nullopt;
    // libmount reads the table from a stream: the text as it came through the system-call seam.
    const std::unique_ptr<FILE, CloseStream> stream(::fmemopen(const_cast<char*>(mountInfo.data()), mountInfo.size(), "r"));
    const std::unique_ptr<libmnt_table, ReleaseTable> table(mnt_new_table());
    const std::unique_ptr<libmnt_iter, FreeIterator> next(mnt_new_iter(MNT_ITER_FORWARD));
    // A line libmount cannot parse is left out; a table it cannot read at all names no mount.
    if (!stream || !table || !next || mnt_table_parse_stream(table.get(), stream.get(), kMountInfo) != 0) {
        return std::nullopt;
    }
    const std::optional<dev_t> device = DeviceNumber(number);
    const std::string node = "/dev/" + std::string(name);
    libmnt_fs* filesystem = nullptr;
    while (mnt_table_next_fs(table.get(), next.get(), &filesystem) == 0) {
        const char* source = mnt_fs_get_source(filesystem);
        const char* target = mnt_fs_get_target(filesystem);
        if (target == nullptr) continue;
        if ((device && mnt_fs_get_devno(filesystem) == *device) || (source != nullptr && source == node)) return target;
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
