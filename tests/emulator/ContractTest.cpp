// The layer contract on the emulator, in process and as the ASPI library loaded at run time:
// a scenario whose one drive plays the row.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "EmulatorTestSupport.h"
#include "LayerContract.h"
#include "drive/AspiLayer.h"
#include "emulator/ScenarioJson.h"

namespace {

using layer_contract::Play;
using nlohmann::json;

constexpr std::uint8_t kTarget = 1;

const char* KindName(Play::Command command) {
    switch (command) {
        case Play::Command::Inquiry: return "Inquiry";
        case Play::Command::TestUnitReady: return "TestUnitReady";
        case Play::Command::ReadDriveIdentity: return "ReadDriveIdentity";
        case Play::Command::ReadFlashSize: return "ReadFlashSize";
        case Play::Command::ReadVendorInfo: return "ReadVendorInfo";
        case Play::Command::ReadParameterBlock: return "ReadParameterBlock";
        case Play::Command::ReadImageData: return "ReadImageData";
    }
    return "Inquiry";
}

// The scenario: one adapter, the drive at target 1 playing `play`. The emulated drive sends
// its sense in fixed format only, so a descriptor-sense play is the same sense in fixed form.
std::string ScenarioFor(const Play& play) {
    json drive = {{"adapter", 0}, {"target", kTarget}, {"unitAttention", 0}};
    json fail = json::array();
    switch (play.kind) {
        case Play::Kind::Answer: break;
        case Play::Kind::ShortReply:
            drive["replies"] = json::array({{{"command", KindName(play.command)}, {"length", play.replyLength}}});
            break;
        case Play::Kind::FixedSense:
        case Play::Kind::DescriptorSense:
            fail.push_back({{"command", KindName(play.command)},
                            {"sense", {{"key", play.key}, {"asc", play.asc}, {"ascq", play.ascq}}}});
            break;
        case Play::Kind::Timeout: fail.push_back({{"command", KindName(play.command)}, {"status", "timeout"}}); break;
        case Play::Kind::Leaves:
            fail.push_back({{"command", KindName(play.command)}, {"status", "noDevice"}});
            drive["faults"]["dropAfter"] = 1;
            break;
        case Play::Kind::Slow: drive["faults"]["completionDelayMs"] = 200; break;
        case Play::Kind::NoSense:
        case Play::Kind::OtherStatus:
        case Play::Kind::ShortWrite: break;  // not playable: see EmulatedDriveCanPlay
    }
    if (!fail.empty()) drive["faults"]["fail"] = fail;
    return json{{"adapters", json::array({{{"targets", 8}}})}, {"devices", json::array({drive})}}.dump();
}

// The emulated drive ends a command with GOOD or with CHECK CONDITION and its sense, and takes
// every byte of a write: no status without sense, no other status, no short write.
bool EmulatedDriveCanPlay(Play::Kind kind) {
    return kind != Play::Kind::NoSense && kind != Play::Kind::OtherStatus && kind != Play::Kind::ShortWrite;
}

class InProcessRig final : public layer_contract::LayerRig {
public:
    bool CanPlay(Play::Kind kind) const override { return EmulatedDriveCanPlay(kind); }
    layer_contract::Address Prepare(const Play& play) override {
        emulator::LayerOptions layer;
        layer.diagnostics = &diagnostics_;
        emulator_ = std::make_unique<emulator::Emulator>(emulator::ParseScenario(ScenarioFor(play)), emulator::EmulatorOptions{}, layer);
        return {0, kTarget};
    }
    std::uint32_t GetASPI32SupportInfo() override { return emulator_->GetASPI32SupportInfo(); }
    std::uint32_t SendASPI32Command(void* request) override { return emulator_->SendASPI32Command(request); }
    std::size_t CommandsReceived() override {
        const auto snapshot = emulator_->Snapshot(0, kTarget);
        std::size_t count = 0;
        for (const std::uint32_t n : snapshot->commandCounts) count += n;
        return count;
    }

private:
    std::ostringstream diagnostics_;
    std::unique_ptr<emulator::Emulator> emulator_;
};

#ifndef _WIN32
// The library beside the test program, loaded by its path as the program loads it, with the
// row's scenario and a request log.
class LibraryRig final : public layer_contract::LayerRig {
public:
    bool CanPlay(Play::Kind kind) const override { return EmulatedDriveCanPlay(kind); }
    ~LibraryRig() override {
        library_.Release();
        testing_support::UnsetEnvironment("MAVREK_EMU_SCENARIO");
        testing_support::UnsetEnvironment("MAVREK_EMU_LOG");
        testing_support::UnsetEnvironment("MAVREK_EMU_STATE");
    }
    layer_contract::Address Prepare(const Play& play) override {
        std::ofstream(folder_ / "scenario.json") << ScenarioFor(play);
        testing_support::SetEnvironment("MAVREK_EMU_SCENARIO", (folder_ / "scenario.json").string());
        testing_support::SetEnvironment("MAVREK_EMU_LOG", (folder_ / "requests.jsonl").string());
        testing_support::SetEnvironment("MAVREK_EMU_STATE", (folder_ / "state").string());
        EXPECT_TRUE(library_.Load(drive::DefaultAspiLibraryPath())) << library_.Error();
        return {0, kTarget};
    }
    std::uint32_t GetASPI32SupportInfo() override { return library_.GetASPI32SupportInfo(); }
    std::uint32_t SendASPI32Command(void* request) override { return library_.SendASPI32Command(request); }
    // From the request log: the requests that reached the drive.
    std::size_t CommandsReceived() override {
        std::ifstream log(folder_ / "requests.jsonl");
        std::size_t count = 0;
        for (std::string line; std::getline(log, line);) {
            if (!line.empty() && json::parse(line).value("reached", true)) ++count;
        }
        return count;
    }

private:
    emulator_test::TempFolder folder_;
    drive::AspiLibrary library_;
};

#endif

class EmulatorLayerContract : public testing::TestWithParam<layer_contract::Row> {};

TEST_P(EmulatorLayerContract, InProcessAnswersAsEveryLayer) {
    InProcessRig rig;
    layer_contract::RunRow(rig, GetParam());
}

// A Windows library whose worker has started stays loaded until the process ends, and the
// Windows suites run whole in one process: each row's scenario needs a fresh load, so the
// library form runs in the Linux build.
#ifndef _WIN32
TEST_P(EmulatorLayerContract, AsALibraryAnswersAsEveryLayer) {
    LibraryRig rig;
    layer_contract::RunRow(rig, GetParam());
}
#endif

INSTANTIATE_TEST_SUITE_P(Rows, EmulatorLayerContract, testing::ValuesIn(layer_contract::Rows()),
                         [](const auto& info) { return layer_contract::RowName(info.param); });

}  // namespace
