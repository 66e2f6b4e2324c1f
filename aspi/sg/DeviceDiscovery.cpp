/*
 * Builds the inventory of sg devices from sysfs. Each entry of the scsi_generic class is resolved
 * through its device link to an H:C:T:L address, and then its type, identity strings and physical
 * place are read. Devices are sorted by address, so their distinct hosts come out ascending and
 * each host's position becomes its ASPI adapter number. When the class directory cannot be read,
 * the block class is checked for sr drives so the user can be told the sg module is missing.
 */
#include "DeviceDiscovery.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace sgaspi {

namespace {

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    // For example, "  sr0\n" gives "sr0", and text made only of whitespace gives an empty view.
    return text.substr(first, last - first + 1);
}

std::optional<unsigned> ParseNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, trailing non-digits and overflow all give nothing: "12a" and "" are rejected,
    // and "12" gives 12.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string ReadAttribute(SystemCalls& system, const std::string& path) {
    const auto content = system.ReadFile(path);
    // An unreadable attribute reads as an empty string, so the field it fills simply stays empty.
    return content ? std::string(Trimmed(*content)) : std::string();
}

// Orders addresses by host first, then channel, target and lun.
auto AddressKey(const ScsiAddress& a) { return std::tie(a.host, a.channel, a.target, a.lun); }

// With no sg class at all, CD/DVD drives may still exist as sr block devices: then the sg
// module is missing, and the user can fix that.
void ReportMissingSgModule(SystemCalls& system, std::ostream& diagnostics) {
    const auto blocks = system.ReadDirectory(kBlockClass);
    if (!blocks) return;
    std::vector<std::string> drives;
    for (const auto& name : *blocks) {
        // The size check leaves out a bare "sr" name.
        if (name.size() > 2 && name.starts_with("sr")) drives.push_back(name);
    }
    if (drives.empty()) return;
    std::sort(drives.begin(), drives.end());
    std::string list;
    for (const auto& drive : drives) list += (list.empty() ? "" : ", ") + drive;
    diagnostics << "wnaspi32: the kernel's SCSI generic driver (sg) is not loaded, so the CD/DVD drives ("
                << list << ") cannot be reached. Load it as root with `modprobe sg`, then start the program again.\n";
}

}  // namespace

std::string PlaceOf(std::string_view devicePath) {
    const auto host = devicePath.find("/host");
    return host == std::string_view::npos ? std::string() : std::string(devicePath.substr(0, host));
}

std::string SgDevice::Describe() const {
    std::string identity = vendor;
    // Joins only the non-empty parts, with single spaces: an empty vendor with model "DVD" and
    // revision "1.0" gives "DVD 1.0".
    for (const auto* part : {&model, &revision}) {
        if (!part->empty()) identity += (identity.empty() ? "" : " ") + *part;
    }
    std::string text = node + " (";
    if (!identity.empty()) text += identity + " at ";
    text += "SCSI " + std::to_string(address.host) + ":" + std::to_string(address.channel) + ":" +
            std::to_string(address.target) + ":" + std::to_string(address.lun) + ")";
    return text;
}

std::optional<ScsiAddress> ParseScsiAddress(std::string_view linkTarget) {
    while (linkTarget.ends_with('/')) linkTarget.remove_suffix(1);
    const auto slash = linkTarget.rfind('/');
    std::string_view rest = slash == std::string_view::npos ? linkTarget : linkTarget.substr(slash + 1);
    unsigned parts[4];
    for (int i = 0; i < 4; ++i) {
        const auto colon = rest.find(':');
        // The first three fields must end at a colon and the fourth must not, so "0:0:0" and
        // "0:0:0:0:1" are rejected. For example, "target0:0:0/0:1:2:3" gives host 0, channel 1,
        // target 2 and lun 3.
        if ((i < 3) == (colon == std::string_view::npos)) return std::nullopt;
        const auto number = ParseNumber(rest.substr(0, colon));
        if (!number) return std::nullopt;
        parts[i] = *number;
        rest = i < 3 ? rest.substr(colon + 1) : std::string_view{};
    }
    return ScsiAddress{parts[0], parts[1], parts[2], parts[3]};
}

SgInventory DiscoverSgDevices(SystemCalls& system, std::ostream& diagnostics) {
    SgInventory inventory;
    const auto names = system.ReadDirectory(kScsiGenericClass);
    if (!names) {
        ReportMissingSgModule(system, diagnostics);
        return inventory;
    }
    for (const auto& name : *names) {
        const std::string base = std::string(kScsiGenericClass) + "/" + name;
        const auto link = system.ReadLink(base + "/device");
        const auto address = link ? ParseScsiAddress(*link) : std::nullopt;
        if (!address) {
            // A device without a readable address is dropped from the inventory entirely.
            diagnostics << "wnaspi32: cannot tell the SCSI address of " << name << " from sysfs; it is left out.\n";
            continue;
        }
        SgDevice device;
        device.name = name;
        device.node = "/dev/" + name;
        device.address = *address;
        // A type above 0x1F is ignored, leaving device.type at its default.
        if (const auto type = ParseNumber(ReadAttribute(system, base + "/device/type")); type && *type <= 0x1F) {
            device.type = static_cast<std::uint8_t>(*type);
        }
        device.vendor = ReadAttribute(system, base + "/device/vendor");
        device.model = ReadAttribute(system, base + "/device/model");
        device.revision = ReadAttribute(system, base + "/device/rev");
        if (const auto path = system.ReadLink(base)) device.place = PlaceOf(*path);
        inventory.devices.push_back(std::move(device));
    }
    // The sort must come before the host pass below, which relies on equal hosts being adjacent.
    std::sort(inventory.devices.begin(), inventory.devices.end(),
              [](const SgDevice& a, const SgDevice& b) { return AddressKey(a.address) < AddressKey(b.address); });

    for (const auto& device : inventory.devices) {
        // Because the devices are sorted, comparing with the last host pushed is enough to skip
        // duplicates.
        if (inventory.hosts.empty() || inventory.hosts.back() != device.address.host) {
            inventory.hosts.push_back(device.address.host);
        }
    }
    if (inventory.hosts.size() > kMaxAdapters) {
        diagnostics << "wnaspi32: " << inventory.hosts.size() << " SCSI hosts carry sg devices; only the first "
                    << kMaxAdapters << " can be reached.\n";
        // Devices on hosts past the limit stay in devices but get no adapter number.
        inventory.hosts.resize(kMaxAdapters);
    }
    return inventory;
}

}  // namespace sgaspi
