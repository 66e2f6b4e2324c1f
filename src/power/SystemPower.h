// The computer's power as the operating system reports it, read before the first drive of an
// update is touched.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "power/PowerState.h"

namespace power {

// Linux: UPower over the system bus, or /sys/class/power_supply where UPower cannot be asked;
// Windows: GetSystemPowerStatus. What cannot be read counts as mains power: an unknown state
// never blocks an update.
PowerState ReadSystemPower();

// The check switched off for a run: MAVREK_IGNORE_POWER=1 in the environment (the window's
// way; the headless mode also has --ignore-power).
inline bool PowerCheckSwitchedOff() {
    const char* value = std::getenv("MAVREK_IGNORE_POWER");
    return value != nullptr && std::string_view(value) == "1";
}

#ifndef _WIN32
// The supplies under `folder` (a copy of /sys/class/power_supply in tests): mains when any
// mains or USB supply is online or no system battery is there; otherwise on battery, with
// the system batteries' charge (the lowest, when there are several).
PowerState ReadPowerSupplies(const std::filesystem::path& folder);

// UPower's word (DBUS_SYSTEM_BUS_ADDRESS when set): on battery when UPower says so and its
// display device is a battery that is present, with that device's charge rounded down.
// nullopt when there is no bus, no UPower, or a property that cannot be read.
std::optional<PowerState> ReadUPower();

// UPower's word, or the supplies under `folder` when UPower cannot be asked.
PowerState ReadPower(const std::filesystem::path& folder);
#endif

}  // namespace power
