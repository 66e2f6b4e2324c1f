// Whether the computer has power enough to flash a drive: a flash cut off halfway by an empty
// battery can leave the drive unusable. Only a computer running on its battery below a
// threshold is refused; on mains power, or without a battery, an update always goes.
#pragma once

#include <optional>

namespace power {

// Below this charge on battery an update is refused. A full download with its restart wait
// takes well under a minute a drive, but a battery's last fifth is where laptops suspend or
// shut down on their own, and its percentage is least accurate there.
inline constexpr int kMinimumBatteryPercent = 25;

struct PowerState {
    bool onBattery = false;              // no mains power: the computer runs on its battery
    std::optional<int> batteryPercent{};  // the charge, when a battery reports one
};

// False only on battery with a known charge below the threshold.
constexpr bool MayFlash(const PowerState& state) {
    return !state.onBattery || !state.batteryPercent || *state.batteryPercent >= kMinimumBatteryPercent;
}

}  // namespace power
