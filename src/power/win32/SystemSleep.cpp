// Sleep held off on Windows: the system stays awake while the thread that flashes says it
// needs it; the state goes back to normal (ES_CONTINUOUS alone) when the hold goes.
#include <windows.h>

#include <string>

#include "power/SystemSleep.h"

namespace power {

namespace {

class ExecutionState final : public Inhibition {
public:
    ~ExecutionState() override { ::SetThreadExecutionState(ES_CONTINUOUS); }
};

}  // namespace

SleepHold HoldOffSystemSleep() {
    if (::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
        return {nullptr, "SetThreadExecutionState refused (error " + std::to_string(::GetLastError()) + ")"};
    }
    return {std::make_unique<ExecutionState>(), "SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED)"};
}

}  // namespace power
