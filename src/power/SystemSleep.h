// Holding off the computer's sleep and shutdown as the operating system offers it.
#pragma once

#include "power/SleepHold.h"

namespace power {

// Linux: a logind inhibitor ("block" mode) taken over the system bus (DBUS_SYSTEM_BUS_ADDRESS
// when set), held by its file descriptor. Windows: SetThreadExecutionState for the calling
// thread, which must be the one that releases it (the window adds its shutdown block reason).
// Never throws: without a bus, without logind or when the system refuses, nothing is held and
// the note says why.
SleepHold HoldOffSystemSleep();

}  // namespace power
