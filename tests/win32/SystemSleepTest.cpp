// The sleep hold on Windows: the thread's execution state asks for the system to stay awake
// while the hold lives, and is back to ES_CONTINUOUS alone once it goes. The state is read as
// the previous one SetThreadExecutionState returns, and put back as it was.
#include <gtest/gtest.h>
#include <windows.h>

#include "power/SystemSleep.h"

namespace {

EXECUTION_STATE StateNow() {
    const EXECUTION_STATE now = ::SetThreadExecutionState(ES_CONTINUOUS);
    ::SetThreadExecutionState(now);
    return now;
}

TEST(SystemSleep, KeepsTheSystemAwakeWhileTheHoldLives) {
    {
        const power::SleepHold hold = power::HoldOffSystemSleep();
        ASSERT_NE(hold.held, nullptr) << hold.note;
        EXPECT_EQ(StateNow(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    }
    EXPECT_EQ(StateNow(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

}  // namespace
