// The computer's power as UPower reports it: whether it runs on its battery, and the charge
// of the display device, the battery the desktop shows (all system batteries together).
#include "power/posix/SystemBus.h"
#include "power/SystemPower.h"

#include <cmath>
#include <cstdint>

namespace power {

namespace {

constexpr const char* kService = "org.freedesktop.UPower";
constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* kDeviceInterface = "org.freedesktop.UPower.Device";
constexpr std::uint32_t kTypeBattery = 2;

template <typename Value>
bool ReadProperty(sd_bus* systemBus, const char* path, const char* interface, const char* name, char type,
                  Value& value) {
    bus::CallError error;
    return sd_bus_get_property_trivial(systemBus, kService, path, interface, name, error.get(), type, &value) >= 0;
}

}  // namespace

std::optional<PowerState> ReadUPower() {
    std::string why;
    const bus::Bus systemBus = bus::OpenSystemBus(why);
    if (!systemBus) return std::nullopt;
    int onBattery = 0;
    int present = 0;
    std::uint32_t type = 0;
    double percentage = 0;
    // Whatever cannot be read leaves the decision to the supply folder.
    if (!ReadProperty(systemBus.get(), "/org/freedesktop/UPower", kService, "OnBattery", 'b', onBattery) ||
        !ReadProperty(systemBus.get(), kDisplayDevice, kDeviceInterface, "IsPresent", 'b', present) ||
        !ReadProperty(systemBus.get(), kDisplayDevice, kDeviceInterface, "Type", 'u', type) ||
        !ReadProperty(systemBus.get(), kDisplayDevice, kDeviceInterface, "Percentage", 'd', percentage)) {
        return std::nullopt;
    }
    PowerState state;
    const bool battery = present != 0 && type == kTypeBattery;
    state.onBattery = onBattery != 0 && battery;
    // Rounded down: 24.6% is below a threshold of 25%.
    if (battery && std::isfinite(percentage) && percentage >= 0 && percentage <= 100) {
        state.batteryPercent = static_cast<int>(std::floor(percentage));
    }
    return state;
}

}  // namespace power
