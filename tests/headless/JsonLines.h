// --json output read back: every line of standard output one JSON object of the current
// schema (a line that is not fails the test), and the events of one name.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HeadlessFixture.h"
#include "TextFiles.h"
#include "app/terminal/JsonEvents.h"

namespace headless_tests {

inline std::vector<nlohmann::json> JsonLines(const HeadlessResult& result) {
    std::vector<nlohmann::json> events;
    for (const auto& line : Lines(result.outputText)) {
        if (line.empty()) continue;
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(event.is_discarded()) << line;
        if (event.is_discarded()) continue;
        EXPECT_EQ(event.value("schema", 0), terminal::kEventSchema) << line;
        EXPECT_TRUE(event.contains("event") && event.contains("time")) << line;
        events.push_back(event);
    }
    return events;
}

inline std::vector<nlohmann::json> EventsNamed(const std::vector<nlohmann::json>& events, const std::string& name) {
    std::vector<nlohmann::json> named;
    for (const auto& event : events) {
        if (event.at("event") == name) named.push_back(event);
    }
    return named;
}

}  // namespace headless_tests
