// Whether an update may go, from a copy of /sys/class/power_supply: refused only on battery
// below the threshold; mains power, no battery, a device's own battery or an unreadable
// folder never block an update.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PowerSupplies.h"
#include "TempFolder.h"
#include "power/SystemPower.h"

namespace {

using testing_support::WriteLaptop;
using testing_support::WriteSupply;

struct PowerCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> supplies;
    bool onBattery;
    std::optional<int> percent;
    bool mayFlash;
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

const PowerCase kCases[] = {
    {"TenPercentOnBattery", [](const auto& f) { WriteLaptop(f, 10, false); }, true, 10, false},
    {"TenPercentOnMains", [](const auto& f) { WriteLaptop(f, 10, true); }, false, 10, true},
    {"EightyPercentOnBattery", [](const auto& f) { WriteLaptop(f, 80, false); }, true, 80, true},
    {"AtTheThresholdOnBattery", [](const auto& f) { WriteLaptop(f, power::kMinimumBatteryPercent, false); }, true,
     power::kMinimumBatteryPercent, true},
    {"JustBelowTheThresholdOnBattery", [](const auto& f) { WriteLaptop(f, power::kMinimumBatteryPercent - 1, false); },
     true, power::kMinimumBatteryPercent - 1, false},
    {"NoBattery", [](const auto& f) { WriteSupply(f, "AC", {{"type", "Mains"}, {"online", "1"}}); }, false,
     std::nullopt, true},
    {"NoSuppliesAtAll", [](const auto&) {}, false, std::nullopt, true},
    // A wireless mouse's battery is not the computer's.
    {"OnlyADevicesBattery",
     [](const auto& f) {
         WriteSupply(f, "hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"},
                                            {"capacity", "5"}});
     },
     false, std::nullopt, true},
    // The lowest of two system batteries counts.
    {"TwoBatteriesTheLowestCounts",
     [](const auto& f) {
         WriteLaptop(f, 80, false);
         WriteSupply(f, "BAT1", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "15"}});
     },
     true, 15, false},
    // A battery held at its charge limit on mains says "Not charging": that is mains power.
    {"NotChargingWithoutAMainsSupply",
     [](const auto& f) { WriteSupply(f, "BAT0", {{"type", "Battery"}, {"status", "Not charging"}, {"capacity", "10"}}); },
     false, 10, true},
    {"USBPowerDelivery",
     [](const auto& f) {
         WriteSupply(f, "ucsi-source-psy-1", {{"type", "USB"}, {"online", "1"}});
         WriteSupply(f, "BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "10"}});
     },
     false, 10, true},
    // A charge that cannot be read never refuses.
    {"UnreadableCharge",
     [](const auto& f) { WriteSupply(f, "BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "x"}}); },
     true, std::nullopt, true},
    {"BatteryNotPresent",
     [](const auto& f) {
         WriteSupply(f, "BAT0", {{"type", "Battery"}, {"present", "0"}, {"status", "Discharging"}, {"capacity", "3"}});
     },
     false, std::nullopt, true},
};

class PowerSuppliesTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerSuppliesTest, DecidesWhetherAnUpdateMayGo) {
    const PowerCase& c = GetParam();
    testing_support::TempFolder folder;
    c.supplies(folder.Path());
    const power::PowerState state = power::ReadPowerSupplies(folder.Path());
    EXPECT_EQ(state.onBattery, c.onBattery);
    EXPECT_EQ(state.batteryPercent, c.percent);
    EXPECT_EQ(power::MayFlash(state), c.mayFlash);
}

INSTANTIATE_TEST_SUITE_P(States, PowerSuppliesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PowerSupplies, AFolderThatIsNotThereCountsAsMains) {
    const power::PowerState state = power::ReadPowerSupplies("/nonexistent/power_supply");
    EXPECT_FALSE(state.onBattery);
    EXPECT_TRUE(power::MayFlash(state));
}

}  // namespace
