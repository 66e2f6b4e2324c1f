// The headless demo end to end: the walkthrough program run as the demo script runs it, on the
// demo scenario, with a state folder of its own. What it prints is checked against what the
// emulator's state folder really holds afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "KeptRevision.h"
#include "TestFiles.h"
#include "ToolRun.h"
#include "emulator/ScenarioJson.h"

namespace {

using tooltest::RunTool;
using tooltest::KeptRevision;
using tooltest::ScratchFolder;
using tooltest::ToolRun;

struct DemoDrive {
    std::string id;
    std::string revision;
};

// The kept drives of a scenario and the revision each starts with.
std::vector<DemoDrive> DrivesOf(const std::filesystem::path& scenarioFile) {
    std::vector<DemoDrive> drives;
    for (const auto& spec : emulator::LoadScenarioFile(scenarioFile).devices) {
        if (spec.IsCdrom() && !spec.id.empty()) drives.push_back({spec.id, spec.Revision()});
    }
    return drives;
}


ToolRun Walk(const ScratchFolder& folder, const std::filesystem::path& scenario) {
    return RunTool(MAVREK_DEMO_WALKTHROUGH, {"--scenario", scenario.string(), "--state", (folder / "state").string(),
                                             "--screenshots", (folder / "shots").string(), "--tick", "5",
                                             "--timeout", "60"});
}

bool IsPng(const std::filesystem::path& file) {
    const auto bytes = tooltest::ReadBytes(file);
    return bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
}

TEST(DemoWalkthrough, UpdatesEveryDemoDriveAndAgainOnASecondRun) {
    ScratchFolder folder;
    const std::filesystem::path scenario = MAVREK_DEMO_SCENARIO;
    const auto drives = DrivesOf(scenario);
    ASSERT_FALSE(drives.empty());

    const ToolRun first = Walk(folder, scenario);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    for (const DemoDrive& drive : drives) {
        ASSERT_NE(drive.revision, MAVREK_DEMO_FIRMWARE_VERSION) << drive.id << " would show no change";
        EXPECT_NE(first.out.find("  " + drive.id + ": firmware revision " + drive.revision + " -> " +
                                 MAVREK_DEMO_FIRMWARE_VERSION + "\n"),
                  std::string::npos)
            << first.out;
        EXPECT_EQ(KeptRevision(scenario, folder / "state", drive.id), MAVREK_DEMO_FIRMWARE_VERSION) << drive.id;
    }
    for (const char* picture : {"01-administrator-prompt.png", "02-window.png"}) {
        EXPECT_TRUE(IsPng(folder / "shots" / picture)) << picture;
    }

    // The drives now carry this release: the program asks whether to flash it again, and the
    // demo goes on.
    const ToolRun second = Walk(folder, scenario);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    for (const DemoDrive& drive : drives) {
        EXPECT_NE(second.out.find("  " + drive.id + ": firmware revision " + MAVREK_DEMO_FIRMWARE_VERSION +
                                  " (unchanged)\n"),
                  std::string::npos)
            << second.out;
    }
}

// A flash that fails is no successful demo: the walkthrough says which box the program showed
// and ends with a failure, and the drive keeps its firmware.
TEST(DemoWalkthrough, FailsWhenADriveRefusesItsImage) {
    ScratchFolder folder;
    const auto drives = DrivesOf(MAVREK_DEMO_SCENARIO);
    ASSERT_FALSE(drives.empty());
    const std::string failing = drives.front().id;

    nlohmann::json scenario = nlohmann::json::parse(std::ifstream(MAVREK_DEMO_SCENARIO));
    for (auto& device : scenario["devices"]) {
        if (device.value("id", "") == failing) {
            device["faults"] = {{"fail", {{{"command", "WriteImageData"}, {"nth", 2},
                                           {"sense", {{"key", 3}, {"asc", "0x0C"}, {"ascq", 0}}}}}}};
        }
    }
    const std::filesystem::path faulted = folder / "scenario.json";
    std::ofstream(faulted) << scenario.dump(2);

    const ToolRun run = Walk(folder, faulted);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("the program showed"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("  " + failing + ": firmware revision " + drives.front().revision + " (unchanged)\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(KeptRevision(faulted, folder / "state", failing), drives.front().revision);
}

}  // namespace
