// The power as UPower tells it, on a private system bus with python3-dbusmock's upower
// template. The supplies folder beside it always says "10% on battery", so a case that goes
// shows that UPower decided, and a case without UPower shows that the folder did.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "PowerSupplies.h"
#include "PrivateSystemBus.h"
#include "SystemBusAddress.h"
#include "TempFolder.h"
#include "power/SystemPower.h"

namespace {

using testing_support::PrivateSystemBus;
using Service = PrivateSystemBus::Service;

constexpr std::uint32_t kBattery = 2;
constexpr std::uint32_t kUnknownKind = 0;

struct UPowerCase {
    const char* name;
    bool onBattery;
    bool present;
    std::uint32_t type;
    double percentage;
    bool expectOnBattery;
    std::optional<int> expectPercent;
};

void PrintTo(const UPowerCase& c, std::ostream* os) { *os << c.name; }

const UPowerCase kCases[] = {
    {"TenPercentOnBattery", true, true, kBattery, 10.0, true, 10},
    {"TenPercentOnMains", false, true, kBattery, 10.0, false, 10},
    {"EightyPercentOnBattery", true, true, kBattery, 80.0, true, 80},
    // A charge just under the threshold is under it, not rounded up to it.
    {"JustUnderTheThresholdRoundsDown", true, true, kBattery, power::kMinimumBatteryPercent - 0.4, true,
     power::kMinimumBatteryPercent - 1},
    // A desktop: UPower's display device is no battery.
    {"NoBattery", false, false, kUnknownKind, 0.0, false, std::nullopt},
    // OnBattery without a battery to run on (a UPS that UPower alone sees) never blocks.
    {"OnBatteryButTheDisplayDeviceIsNoBattery", true, false, kUnknownKind, 5.0, false, std::nullopt},
};

class UPowerReaderTest : public ::testing::TestWithParam<UPowerCase> {};

TEST_P(UPowerReaderTest, UPowerDecidesOverTheSuppliesFolder) {
    const UPowerCase& c = GetParam();
    PrivateSystemBus bus({Service::UPower});
    ASSERT_TRUE(bus.Ready());
    bus.SetUPower(c.onBattery, c.present, c.type, c.percentage);
    testing_support::TempFolder supplies;
    testing_support::WriteLaptop(supplies.Path(), 10, false);
    power_tests::SystemBusAddress address(bus.Address());

    const power::PowerState state = power::ReadPower(supplies.Path());
    EXPECT_EQ(state.onBattery, c.expectOnBattery);
    EXPECT_EQ(state.batteryPercent, c.expectPercent);
}

INSTANTIATE_TEST_SUITE_P(States, UPowerReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without UPower, on a bus or with no bus at all, the supplies folder decides.
TEST(UPowerAbsent, TheSuppliesFolderDecides) {
    testing_support::TempFolder supplies;
    testing_support::WriteLaptop(supplies.Path(), 10, false);
    PrivateSystemBus bus({Service::Logind});
    ASSERT_TRUE(bus.Ready());
    for (const std::string& address : {bus.Address(), std::string(power_tests::kNoBus)}) {
        SCOPED_TRACE(address);
        power_tests::SystemBusAddress pointed(address);
        EXPECT_FALSE(power::ReadUPower().has_value());
        const power::PowerState state = power::ReadPower(supplies.Path());
        EXPECT_TRUE(state.onBattery);
        EXPECT_EQ(state.batteryPercent, 10);
    }
}

}  // namespace
