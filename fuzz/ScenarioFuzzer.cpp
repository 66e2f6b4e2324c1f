// Scenario files into the emulator: whatever the text, parsing either gives a valid scenario
// or throws ScenarioError, and a valid one carries the program's start-up preparation and an
// update through to its end.
#include <fuzzer/FuzzedDataProvider.h>

#include <string_view>

#include "TestPackage.h"
#include "UpdateRun.h"
#include "emulator/Emulator.h"
#include "emulator/ScenarioJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    emulator::Scenario scenario;
    try {
        scenario = emulator::ParseScenario(text);
    } catch (const emulator::ScenarioError&) {
        return 0;  // refused with a message: what a bad file should get
    }
    // Late completions would only make each run wait; they are not what is tried here.
    for (auto& device : scenario.devices) device.completionDelay = std::chrono::milliseconds(0);

    static const testing_support::TestPackage package("UB12");
    emulator::Emulator emulated(scenario);
    FuzzedDataProvider noAnswers(nullptr, 0);  // every question answered Yes
    fuzzing::RunStartupAndUpdate(emulated, noAnswers, package.Bytes());
    return 0;
}
