// A made-up sysfs tree and /dev for the SG_IO layer: sg devices by address and their block
// devices, open failures by path, and a scripted SG_IO that records every command it is sent.
#pragma once

#include <fcntl.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "SystemCalls.h"

namespace sgaspi::testing {

// What one SG_IO call carried.
struct SentCommand {
    std::string node;
    std::vector<std::uint8_t> cdb;
    int direction = 0;
    unsigned length = 0;
    unsigned timeoutMs = 0;
    std::vector<std::uint8_t> dataOut;
};

class FakeSystem final : public SystemCalls {
public:
    // Adds /sys/class/scsi_generic/<name> at "H:C:T:L" with its type and identity.
    // `place` is where the device's host hangs (a USB port, a controller).
    void AddSgDevice(const std::string& name, const std::string& address, int type,
                     const std::string& model = "DVD-RW TEST",
                     const std::string& place = "../../devices/pci0000:00/0000:00:1f.2/ata1") {
        hasScsiGenericClass = true;
        const std::string base = "/sys/class/scsi_generic/" + name;
        sgNames.push_back(name);
        const std::string host = address.substr(0, address.find(':'));
        links[base] = place + "/host" + host + "/target" + address.substr(0, address.rfind(':')) + "/" + address +
                      "/scsi_generic/" + name;
        links[base + "/device"] = "../../../" + address;
        files[base + "/device/type"] = std::to_string(type) + "\n";
        files[base + "/device/vendor"] = "MAVTEST \n";
        files[base + "/device/model"] = model + "\n";
        files[base + "/device/rev"] = "1.00\n";
    }

    // Gives sg device `sgName` the block device `blockName` ("sr0") with its device number
    // ("11:0"), as the sr driver does.
    void AddBlockDevice(const std::string& sgName, const std::string& blockName, const std::string& number) {
        directories["/sys/class/scsi_generic/" + sgName + "/device/block"] = {blockName};
        files["/sys/class/block/" + blockName + "/dev"] = number + "\n";
    }

    int Open(const std::string& path, int flags) override {
        ++openCalls;
        openFlags[path] = flags;
        if (const auto failure = openErrors.find(path); failure != openErrors.end()) return -failure->second;
        const int fd = nextFd++;
        openNodes[fd] = path;
        return fd;
    }

    void Close(int fd) override {
        closedFds.push_back(fd);
        openNodes.erase(fd);
    }

    // Whether `path` is open now (opened and not closed since).
    bool IsOpen(const std::string& path) const {
        return std::ranges::any_of(openNodes, [&](const auto& open) { return open.second == path; });
    }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        const std::string& node = openNodes.at(fd);
        if (request == SG_SET_RESERVED_SIZE) {
            requestedReserve[node] = *static_cast<int*>(argument);
            return 0;
        }
        if (request == SG_GET_RESERVED_SIZE) {
            const auto grant = reservedGrant.find(node);
            *static_cast<int*>(argument) = grant != reservedGrant.end() ? grant->second : 65536;
            return 0;
        }
        if (request != SG_IO) return -EINVAL;
        auto& header = *static_cast<sg_io_hdr_t*>(argument);
        SentCommand sent;
        sent.node = node;
        sent.cdb.assign(header.cmdp, header.cmdp + header.cmd_len);
        sent.direction = header.dxfer_direction;
        sent.length = header.dxfer_len;
        sent.timeoutMs = header.timeout;
        if (header.dxfer_direction == SG_DXFER_TO_DEV) {
            const auto* data = static_cast<const std::uint8_t*>(header.dxferp);
            sent.dataOut.assign(data, data + header.dxfer_len);
        }
        sentCommands.push_back(sent);
        return sgIo ? sgIo(node, header) : 0;
    }

    std::optional<std::vector<std::string>> ReadDirectory(const std::string& path) override {
        ++readDirectoryCalls;
        if (path == "/sys/class/scsi_generic") {
            if (!hasScsiGenericClass) return std::nullopt;
            return sgNames;
        }
        if (path == "/sys/class/block") return blockNames;
        if (const auto directory = directories.find(path); directory != directories.end()) return directory->second;
        return std::nullopt;
    }

    std::optional<std::string> ReadLink(const std::string& path) override {
        const auto link = links.find(path);
        return link != links.end() ? std::optional(link->second) : std::nullopt;
    }

    std::optional<std::string> ReadFile(const std::string& path) override {
        const auto file = files.find(path);
        return file != files.end() ? std::optional(file->second) : std::nullopt;
    }

    void Sleep(std::chrono::milliseconds duration) override {
        now += duration;
        ++sleeps;
        if (onSleep) onSleep();
    }
    std::chrono::steady_clock::time_point Now() override { return now; }

    // Takes a device off the tree, as the kernel does when it leaves the bus.
    void RemoveSgDevice(const std::string& name) {
        std::erase(sgNames, name);
        links.erase("/sys/class/scsi_generic/" + name);
        links.erase("/sys/class/scsi_generic/" + name + "/device");
        directories.erase("/sys/class/scsi_generic/" + name + "/device/block");
    }

    std::optional<std::string> OwningGroup(const std::string& path) override {
        const auto group = groups.find(path);
        return group != groups.end() ? std::optional(group->second) : std::nullopt;
    }

    // The tree.
    bool hasScsiGenericClass = false;
    std::vector<std::string> sgNames;
    std::vector<std::string> blockNames;
    std::map<std::string, std::string> links;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> groups;
    std::map<std::string, std::vector<std::string>> directories;  // other folders, by path
    std::map<std::string, int> openErrors;   // node -> errno
    std::map<std::string, int> reservedGrant;  // node -> bytes the driver grants

    // The scripted device: fills the header's outputs (and the data for a read); returns the
    // ioctl's result (0 or -errno). Unset: every command ends GOOD.
    std::function<int(const std::string& node, sg_io_hdr_t& header)> sgIo;

    // The clock only moves when the layer sleeps; runs after each sleep.
    std::chrono::steady_clock::time_point now{};
    std::function<void()> onSleep;

    // What happened.
    int sleeps = 0;
    int openCalls = 0;
    int readDirectoryCalls = 0;
    std::map<std::string, int> openFlags;
    std::map<std::string, int> requestedReserve;
    std::map<int, std::string> openNodes;
    std::vector<int> closedFds;
    std::vector<SentCommand> sentCommands;

private:
    int nextFd = 10;
};

}  // namespace sgaspi::testing
