// Scenarios as JSON: the format the ASPI library reads (documented in docs/emulator.md).
#pragma once

#include <filesystem>
#include <string_view>

#include "emulator/Scenario.h"

namespace emulator {

// Parses and validates a scenario. Unknown keys, wrong types and values out of range throw
// ScenarioError with a message that names the key (for example "devices[1].identity: ...").
Scenario ParseScenario(std::string_view text);

// Reads and parses a scenario file; the message of a ScenarioError starts with the path.
Scenario LoadScenarioFile(const std::filesystem::path& path);

}  // namespace emulator
