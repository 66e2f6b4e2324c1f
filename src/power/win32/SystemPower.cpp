#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "power/SystemPower.h"

namespace power {

PowerState ReadSystemPower() {
    SYSTEM_POWER_STATUS status{};
    if (!::GetSystemPowerStatus(&status)) return {};
    constexpr BYTE kNoBattery = 128;
    PowerState state;
    // ACLineStatus: 0 offline, 1 online, 255 unknown (counted as mains).
    state.onBattery = status.ACLineStatus == 0 && status.BatteryFlag != kNoBattery;
    if (status.BatteryLifePercent <= 100) state.batteryPercent = status.BatteryLifePercent;
    return state;
}

bool PowerCheckSwitchedOff() {
    const char* value = std::getenv("MAVREK_IGNORE_POWER");
    return value != nullptr && std::string_view(value) == "1";
}

}  // namespace power
