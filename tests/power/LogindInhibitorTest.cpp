// The sleep hold on Linux: a logind inhibitor taken over a private system bus from
// python3-dbusmock's logind template, held while the hold lives and let go when it goes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "PrivateSystemBus.h"
#include "SystemBusAddress.h"
#include "power/SystemSleep.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Inhibitor;
using testing_support::PrivateSystemBus;
using Service = PrivateSystemBus::Service;

constexpr const char* kWhat =
    "sleep:shutdown:idle:handle-lid-switch:handle-suspend-key:handle-hibernate-key:handle-power-key";

TEST(LogindInhibitor, IsTakenWithTheProgramsArgumentsAndLetGoWhenTheHoldGoes) {
    PrivateSystemBus bus({Service::Logind});
    ASSERT_TRUE(bus.Ready());
    power_tests::SystemBusAddress address(bus.Address());
    {
        const power::SleepHold hold = power::HoldOffSystemSleep();
        ASSERT_NE(hold.held, nullptr) << hold.note;
        EXPECT_NE(hold.note.find("logind inhibitor"), std::string::npos) << hold.note;
        const auto inhibitors = bus.ListInhibitors();
        ASSERT_EQ(inhibitors.size(), 1u);
        EXPECT_EQ(inhibitors[0].what, kWhat);
        EXPECT_EQ(inhibitors[0].who, "Mavrek");
        EXPECT_EQ(inhibitors[0].why, "Updating drive firmware");
        EXPECT_EQ(inhibitors[0].mode, "block");
    }
    EXPECT_TRUE(bus.NoInhibitorWithin(3s)) << "the inhibitor outlived its hold";
}

struct NoHoldCase {
    const char* name;
    bool bus;  // a bus without logind, or none at all
    const char* noteHas;
};

void PrintTo(const NoHoldCase& c, std::ostream* os) { *os << c.name; }

class NoLogindTest : public ::testing::TestWithParam<NoHoldCase> {};

// Containers and minimal systems: nothing is held and the note says why.
TEST_P(NoLogindTest, NothingIsHeldAndTheNoteSaysWhy) {
    const NoHoldCase& c = GetParam();
    std::optional<PrivateSystemBus> bus;
    if (c.bus) {
        bus.emplace(std::vector{Service::UPower});
        ASSERT_TRUE(bus->Ready());
    }
    power_tests::SystemBusAddress address(c.bus ? bus->Address() : power_tests::kNoBus);
    const power::SleepHold hold = power::HoldOffSystemSleep();
    EXPECT_EQ(hold.held, nullptr);
    EXPECT_NE(hold.note.find(c.noteHas), std::string::npos) << hold.note;
}

const NoHoldCase kNoHoldCases[] = {
    {"NoSystemBus", false, "no system bus"},
    {"BusWithoutLogind", true, "org.freedesktop.login1"},
};

INSTANTIATE_TEST_SUITE_P(Systems, NoLogindTest, ::testing::ValuesIn(kNoHoldCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
