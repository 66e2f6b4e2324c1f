// A failed step's outcome names the command that failed, and that command alone: its CDB as
// the drive received it, its sense and how it ended, whichever step and whatever way it failed.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "UpdaterRig.h"
#include "emulator/CommandKind.h"
#include "messages/MessageTable.h"
#include "messages/Texts.h"
#include "protocol/ResultCategory.h"
#include "update/UpdateEvents.h"

namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using emulator::Sense;
using emulator::TransportFault;
using protocol::ResultCategory;
using testing_support::TestPackage;
using testing_support::UpdaterRig;

struct OutcomeLog final : update::UpdateListener {
    void OnDriveOutcome(const update::DriveOutcome& e) override { outcomes.push_back(e); }
    std::vector<update::DriveOutcome> outcomes;
};

struct FailedCommandCase {
    const char* name;
    const char* target;  // target version; its letter is the drive's
    std::function<void(ScenarioBuilder::DeviceBuilder&)> fault;
    CommandKind failing;  // the kind of the command that fails; its last one in the log is it
    const char* box;
    update::FailedStep step;
    ResultCategory category;
    std::array<std::uint8_t, 3> sense;
};

void PrintTo(const FailedCommandCase& c, std::ostream* os) { *os << c.name; }

const FailedCommandCase kCases[] = {
    {"SecondChunkMediumError", "UB12",
     [](auto& d) { d.Fail(CommandKind::WriteImageData, 2, Sense{3, 0x0C, 0}); }, CommandKind::WriteImageData,
     messages::kChunkFailed, update::FailedStep::Chunk, ResultCategory::MediumOrHardwareError, {3, 0x0C, 0}},
    {"BootReadIllegalRequest", "EB12",
     [](auto& d) { d.Fail(CommandKind::ReadImageData, 1, Sense{5, 0x24, 0}); }, CommandKind::ReadImageData,
     messages::kBootReadFailed, update::FailedStep::BootRead, ResultCategory::IllegalRequest, {5, 0x24, 0}},
    {"FinishDeviceGone", "MB12", [](auto& d) { d.Fail(CommandKind::FinishDownload, 1, TransportFault::NoDevice); },
     CommandKind::FinishDownload, messages::kFinishFailed, update::FailedStep::Finish, ResultCategory::DeviceGone,
     {0, 0, 0}},
    // The restart wait's TEST UNIT READY goes before it, and answers GOOD: the INQUIRY's own
    // timeout is reported, not the last command that answered.
    {"ReidentificationTimeout", "UB12",
     [](auto& d) { d.Fail(CommandKind::Inquiry, 3, TransportFault::Timeout, -1); }, CommandKind::Inquiry,
     messages::kFlashMayHaveFailed, update::FailedStep::Reidentification, ResultCategory::Timeout, {0, 0, 0}},
    {"StayedInUnitAttention", "UB12",
     [](auto& d) { d.Fail(CommandKind::TestUnitReady, 1, Sense{6, 0x29, 0}, -1); }, CommandKind::TestUnitReady,
     messages::kDriveStayedInUnitAttention, update::FailedStep::StayedInUnitAttention,
     ResultCategory::UnitAttention, {6, 0x29, 0}},
};

class FailedCommandTest : public ::testing::TestWithParam<FailedCommandCase> {};

TEST_P(FailedCommandTest, TheOutcomeCarriesTheFailedCommandsCdbSenseAndCategory) {
    const FailedCommandCase& c = GetParam();
    ScenarioBuilder b;
    b.Adapters(1);
    auto d = b.Drive(0, 1, static_cast<std::uint8_t>(c.target[0])).Revision(std::string(1, c.target[0]) + "B10");
    c.fault(d);
    const TestPackage package(c.target);
    OutcomeLog events;
    UpdaterRig rig(b.Build(), package, {.unitAttentionRepeats = 3, .listeners = {&events}});
    rig.PrepareAndUpdate(c.box);

    ASSERT_EQ(events.outcomes.size(), 1u);
    const update::DriveOutcome& failed = events.outcomes[0];
    EXPECT_EQ(failed.result, update::DriveResult::Failed);
    EXPECT_EQ(failed.step, c.step);
    EXPECT_EQ(failed.category, std::optional(c.category));
    EXPECT_EQ(failed.sense, c.sense);

    std::optional<emulator::LogEntry> last;
    for (const auto& entry : rig.emu.Log()) {
        if (emulator::ClassifyCdb(entry.cdb) == c.failing) last = entry;
    }
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(failed.cdb, std::vector<std::uint8_t>(last->cdb.begin(), last->cdb.end()));
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedCommandTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A step that fails without a command of its own failing names none.
TEST(FailedCommand, ARevisionNotTakenAfterAFailedCommitNamesNoCommand) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 1, 'U').Revision("UB10").Fail(CommandKind::CommitImage, 1, Sense{3, 0x0C, 0});
    const TestPackage package("UB12");
    OutcomeLog events;
    UpdaterRig rig(b.Build(), package, {.listeners = {&events}});
    const std::string stillUB10 = messages::BoxOf(messages::Message::FirmwareNotTaken, "UB10").text;
    rig.PrepareAndUpdate(stillUB10.c_str());

    ASSERT_EQ(events.outcomes.size(), 1u);
    EXPECT_EQ(events.outcomes[0].step, update::FailedStep::FirmwareNotTaken);
    EXPECT_TRUE(events.outcomes[0].cdb.empty());
    EXPECT_EQ(events.outcomes[0].category, std::nullopt);
}

}  // namespace
