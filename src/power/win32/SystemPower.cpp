/*
 * Reads power from GetSystemPowerStatus; a failed read returns the default state, mains power with
 * no charge known.
 */
#include <windows.h>

#include "power/SystemPower.h"

namespace power {

PowerState ReadSystemPower() {
    SYSTEM_POWER_STATUS status{};
    if (!::GetSystemPowerStatus(&status)) return {};
    constexpr BYTE kNoBattery = 128;
    PowerState state;
    // ACLineStatus: 0 offline, 1 online, 255 unknown (counted as mains).
    state.onBattery = status.ACLineStatus == 0 && status.BatteryFlag != kNoBattery;
    // A charge of 255 means unknown, so any value above 100 leaves the charge unset.
    if (status.BatteryLifePercent <= 100) state.batteryPercent = status.BatteryLifePercent;
    return state;
}

}  // namespace power
