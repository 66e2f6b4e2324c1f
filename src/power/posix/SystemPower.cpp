#include <fstream>
#include <string>
#include <system_error>

#include "power/SystemPower.h"

namespace power {

namespace {

// The first line of an attribute file; empty when it cannot be read.
std::string Attribute(const std::filesystem::path& supply, const char* name) {
    std::ifstream in(supply / name);
    std::string value;
    std::getline(in, value);
    return value;
}

std::optional<int> Percent(const std::string& text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 100) return std::nullopt;
    return value;
}

}  // namespace

PowerState ReadPowerSupplies(const std::filesystem::path& folder) {
    bool mainsOnline = false;
    bool batteryFound = false;
    std::optional<int> lowest;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path supply = entry.path();
        const std::string type = Attribute(supply, "type");
        if (type == "Mains" || type == "USB" || type.starts_with("USB_")) {
            if (Attribute(supply, "online") == "1") mainsOnline = true;
            continue;
        }
        // A mouse's or a phone's battery ("scope" Device) says nothing of the computer's.
        if (type != "Battery" || Attribute(supply, "scope") == "Device") continue;
        if (Attribute(supply, "present") == "0") continue;
        batteryFound = true;
        const std::string status = Attribute(supply, "status");
        // A battery that charges or is full means mains power, even without a mains supply.
        if (status == "Charging" || status == "Full" || status == "Not charging") mainsOnline = true;
        if (const auto percent = Percent(Attribute(supply, "capacity"))) {
            if (!lowest || *percent < *lowest) lowest = percent;
        }
    }
    PowerState state;
    state.onBattery = batteryFound && !mainsOnline;
    state.batteryPercent = lowest;
    return state;
}

PowerState ReadPower(const std::filesystem::path& folder) {
    if (const std::optional<PowerState> upower = ReadUPower()) return *upower;
    return ReadPowerSupplies(folder);
}

PowerState ReadSystemPower() { return ReadPower("/sys/class/power_supply"); }

}  // namespace power
