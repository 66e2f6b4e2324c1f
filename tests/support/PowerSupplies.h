// A copy of /sys/class/power_supply for tests: one folder per supply with its attribute files.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using SupplyAttributes = std::vector<std::pair<std::string, std::string>>;

inline void WriteSupply(const std::filesystem::path& folder, const std::string& name, const SupplyAttributes& attributes) {
    const std::filesystem::path supply = folder / name;
    std::filesystem::create_directories(supply);
    for (const auto& [attribute, value] : attributes) std::ofstream(supply / attribute) << value << "\n";
}

// A laptop's battery and its mains adapter.
inline void WriteLaptop(const std::filesystem::path& folder, int percent, bool mainsOnline) {
    WriteSupply(folder, "AC", {{"type", "Mains"}, {"online", mainsOnline ? "1" : "0"}});
    WriteSupply(folder, "BAT0", {{"type", "Battery"}, {"present", "1"}, {"scope", "System"},
                                 {"status", mainsOnline ? "Charging" : "Discharging"},
                                 {"capacity", std::to_string(percent)}});
}

}  // namespace testing_support
