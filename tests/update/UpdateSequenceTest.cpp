// The update's refusals, questions and failures: each shows its one message, sends nothing
// after it and ends the program; and the drives are taken from the end of the match list.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>

#include "UpdaterRig.h"
#include "drive/DriveDiscovery.h"
#include "messages/MessageTable.h"
#include "messages/Texts.h"
#include "update/DownloadImage.h"
#include "update/UpdateSequence.h"

namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using emulator::Sense;
using platform::MessageAnswer;
using testing_support::TestPackage;
using testing_support::UpdaterRig;

constexpr Sense kMediumError{3, 0x0C, 0};

// One drive of the target's letter at 0:0; a case changes it, the package, and the script.
struct SequenceCase {
    const char* name;
    const char* target;
    const char* revision;
    std::function<void(ScenarioBuilder::DeviceBuilder&)> drive;
    std::function<void(TestPackage&)> pack;
    std::vector<std::pair<const char*, MessageAnswer>> boxes;  // after the administrator prompt
    const char* lastCommand;  // the last command the drive received
    bool flashed;             // a completing command reached the drive
    bool systemMenuBack;      // AbortUpdate puts the system menu back
    int closeRequests = 0;
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

const auto kNoChange = [](auto&) {};
auto Edition(char letter) {
    return [letter](ScenarioBuilder::DeviceBuilder& d) { d.Edition(static_cast<std::uint8_t>(letter)); };
}
auto Fails(CommandKind kind, std::uint32_t nth = 1, std::int32_t times = 1) {
    return [=](ScenarioBuilder::DeviceBuilder& d) { d.Fail(kind, nth, kMediumError, times); };
}
auto PackEdition(char letter) {
    return [letter](TestPackage& p) { p.EditRecord([&](auto& r) { r.EditionLetter = static_cast<std::uint8_t>(letter); }); };
}

const char* const kOk = messages::kUpdateSucceeded;
const std::string kStillUB10 = messages::BoxOf(messages::Message::FirmwareNotTaken, "UB10").text;

const SequenceCase kCases[] = {
    {"RefusedEditionLowerN", "UB12", "UB10", Edition('n'), kNoChange, {{messages::kEditionRefused, MessageAnswer::Ok}},
     "ReadParameterBlock", false, true},
    {"RefusedEditionUpperN", "UB12", "UB10", Edition('N'), kNoChange, {{messages::kEditionRefused, MessageAnswer::Ok}},
     "ReadParameterBlock", false, true},
    {"RefusedEditionJ", "UB12", "UB10", Edition('j'), kNoChange, {{messages::kEditionRefused, MessageAnswer::Ok}},
     "ReadParameterBlock", false, true},
    {"RefusedEditionX", "UB12", "UB10", Edition('x'), kNoChange, {{messages::kEditionRefused, MessageAnswer::Ok}},
     "ReadParameterBlock", false, true},
    {"RefusedEditionDash", "UB12", "UB10", Edition('-'), kNoChange, {{messages::kEditionRefused, MessageAnswer::Ok}},
     "ReadParameterBlock", false, true},
    {"AcceptedEditionLowerA", "UB12", "UB10", Edition('a'), kNoChange, {{kOk, MessageAnswer::Ok}}, "Inquiry", true, false},
    {"EditionNotTestedWhenTheSecondReadFails", "UB12", "UB10",
     [](auto& d) { d.Edition('n').Fail(CommandKind::ReadParameterBlock, 3, kMediumError); }, kNoChange,
     {{kOk, MessageAnswer::Ok}}, "Inquiry", true, false},
    {"PackedEditionIsWrittenNotTested", "UB12", "UB10", Edition('n'), PackEdition('C'), {{kOk, MessageAnswer::Ok}},
     "Inquiry", true, false},
    {"OlderAnsweredNo", "UB12", "UB13", kNoChange, kNoChange, {{messages::kOlderQuestion, MessageAnswer::No}},
     "Inquiry", false, true},
    {"OlderAnsweredYes", "UB12", "UB13", kNoChange, kNoChange, {{messages::kOlderQuestion, MessageAnswer::Yes}, {kOk, MessageAnswer::Ok}},
     "Inquiry", true, false},
    {"SameAnsweredNo", "UB12", "UB12", kNoChange, kNoChange, {{messages::kSameQuestion, MessageAnswer::No}},
     "Inquiry", false, true},
    {"SameAnsweredYes", "UB12", "UB12", kNoChange, kNoChange, {{messages::kSameQuestion, MessageAnswer::Yes}, {kOk, MessageAnswer::Ok}},
     "Inquiry", true, false},
    {"OtherSeriesAsksNothing", "UB12", "UC99", kNoChange, kNoChange, {{kOk, MessageAnswer::Ok}}, "Inquiry", true, false},
    {"LowerCaseDriveSeriesAsksNothing", "UB12", "Ub99", kNoChange, kNoChange, {{kOk, MessageAnswer::Ok}}, "Inquiry", true, false},
    {"LowerCaseTargetSeriesIsUpperCased", "ub12", "UB12", kNoChange, kNoChange, {{messages::kSameQuestion, MessageAnswer::No}},
     "Inquiry", false, true},
    {"FirstInquiryFailingAsksNothing", "UB12", "UB12", Fails(CommandKind::Inquiry, 2), kNoChange,
     {{kOk, MessageAnswer::Ok}}, "Inquiry", true, false},
    {"ChunkFails", "UB12", "UB10", Fails(CommandKind::WriteImageData, 3), kNoChange,
     {{messages::kChunkFailed, MessageAnswer::Ok}}, "WriteImageData", false, true},
    // The failed commit is waited for like any other; the old revision afterwards is a failure.
    {"UnansweredCommitWithTheOldRevisionAfterwardsFails", "UB12", "UB10", Fails(CommandKind::CommitImage), kNoChange,
     {{kStillUB10.c_str(), MessageAnswer::Ok}}, "Inquiry", false, true},
    {"EBootReadFails", "EB12", "EB10", Fails(CommandKind::ReadImageData), kNoChange,
     {{messages::kBootReadFailed, MessageAnswer::Ok}}, "ReadImageData", false, true},
    {"EBootWriteBackFails", "EB12", "EB10", Fails(CommandKind::WriteImageData), kNoChange,
     {{messages::kChunkFailed, MessageAnswer::Ok}}, "WriteImageData", false, true},
    {"EChunkFails", "EB12", "EB10", Fails(CommandKind::WriteImageData, 2), kNoChange,
     {{messages::kChunkFailed, MessageAnswer::Ok}}, "WriteImageData", false, true},
    {"ECommitFailsClosesTheWindow", "EB12", "EB10", Fails(CommandKind::CommitImage), kNoChange,
     {{messages::kCommitFailed, MessageAnswer::Ok}}, "CommitImage", false, true, 1},
    {"MFinishFailsClosesTheWindow", "MB12", "MB10", Fails(CommandKind::FinishDownload), kNoChange,
     {{messages::kFinishFailed, MessageAnswer::Ok}}, "FinishDownload", false, true, 1},
    {"WChunkFails", "WB12", "WB10", Fails(CommandKind::WriteImageData, 100), kNoChange,
     {{messages::kQuickChunkFailed, MessageAnswer::Ok}}, "WriteImageData", false, true},
    {"WFinishFailsClosesTheWindow", "WB12", "WB10", Fails(CommandKind::FinishDownload), kNoChange,
     {{messages::kFinishFailed, MessageAnswer::Ok}}, "FinishDownload", false, true, 1},
    {"BRawChunkFails", "DB30", "DB10", [](auto& d) { d.FlashSize(0x100000).Fail(CommandKind::WriteImageData, 64, kMediumError); },
     kNoChange, {{messages::kChunkFailed, MessageAnswer::Ok}}, "WriteImageData", false, true},
    {"FramedChunkFails", "LB12", "LB10", Fails(CommandKind::WriteImageData, 2), kNoChange,
     {{messages::kChunkFailed, MessageAnswer::Ok}}, "WriteImageData", false, true},
    {"InquiryAfterTheRestartFails", "UB12", "UB10", Fails(CommandKind::Inquiry, 3), kNoChange,
     {{messages::kFlashMayHaveFailed, MessageAnswer::Ok}}, "Inquiry", true, true},
    {"DriveThatStaysInUnitAttention", "UB12", "UB10", [](auto& d) { d.UnitAttention(-1); }, kNoChange,
     {{messages::kDriveStayedInUnitAttention, MessageAnswer::Ok}}, "TestUnitReady", true, true},
    {"NotReadyAfterTheRestartEndsTheWaitAtOnce", "UB12", "UB10",
     [](auto& d) { d.UnitAttention(0).Fail(CommandKind::TestUnitReady, 1, Sense{2, 0x04, 0x01}); }, kNoChange,
     {{kOk, MessageAnswer::Ok}}, "Inquiry", true, false},
    {"DiscThatNeverStops", "LB12", "LB10", Fails(CommandKind::StartStopUnit, 1, -1), kNoChange,
     {{messages::kDiscDidNotStop, MessageAnswer::Ok}}, "StartStopUnit", false, true},
    {"DiscWithoutMediumCountsAsStopped", "LB12", "LB10", [](auto& d) { d.Disc(emulator::DiscState::None); }, kNoChange,
     {{kOk, MessageAnswer::Ok}}, "Inquiry", true, false},
    {"DiscBecomingReadyIsWaitedFor", "LB12", "LB10", [](auto& d) { d.Disc(emulator::DiscState::BecomingReady, 2); },
     kNoChange, {{kOk, MessageAnswer::Ok}}, "Inquiry", true, false},
};

class UpdateSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(UpdateSequenceTest, ShowsOneMessageAndEndsTheProgram) {
    const SequenceCase& c = GetParam();
    ScenarioBuilder b;
    b.Adapters(1);
    auto d = b.Drive(0, 0, static_cast<std::uint8_t>(c.revision[0])).Revision(c.revision);
    c.drive(d);
    TestPackage package(c.target);
    c.pack(package);
    UpdaterRig rig(b.Build(), package, {.transport = {}, .layer = nullptr, .unitAttentionRepeats = 50, .stopDiscRepeats = 20});
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    ASSERT_EQ(rig.updater->matches.MatchCount, 1);
    for (const auto& [text, answer] : c.boxes) rig.shell.Expect(text, answer);

    rig.updater->bbFlashClick();

    const auto drive = rig.Drive(0, 0);
    EXPECT_EQ(rig.CommandNames(0, 0).back(), c.lastCommand);
    EXPECT_EQ(drive.revision != c.revision, c.flashed && std::string(c.revision) != c.target) << drive.revision;
    EXPECT_GE(rig.shell.quitRequests, 1);
    EXPECT_EQ(rig.shell.systemMenuVisible, c.systemMenuBack);
    EXPECT_EQ(rig.shell.closeRequests, c.closeRequests);
    EXPECT_FALSE(rig.shell.updateEnabled);
}

INSTANTIATE_TEST_SUITE_P(Ends, UpdateSequenceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateSequenceOtherTest, PackedEditionLetterIsWrittenBeforeTheFamilyRefusal) {
    // The default drive is an H, the drive of the target letter a U: the update refuses the
    // U drive at the family test, after its edition letter has been written.
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Revision("UB10").Edition('Y');
    b.Drive(0, 1, 'H').Revision("HB10");
    TestPackage package("UB12");
    package.EditRecord([](auto& r) { r.EditionLetter = 'K'; });
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    ASSERT_EQ(rig.updater->family.FamilyLetter, 'H');
    ASSERT_EQ(rig.updater->matches.MatchCount, 1);
    rig.shell.Expect(messages::kFamilyMismatch);
    rig.updater->bbFlashClick();
    EXPECT_EQ(rig.Drive(0, 0).parameterBlocks.at(7)[7], 'K');
    EXPECT_EQ(rig.CommandNames(0, 0).back(), "Inquiry");
    EXPECT_EQ(rig.shell.boxes.back().caption, "Tolvane");
}

TEST(UpdateSequenceOtherTest, ThePackedEditionLetterIsNotWrittenOverABlockThatCouldNotBeRead) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Revision("UB10").Edition('Y').Fail(CommandKind::ReadParameterBlock, 2, kMediumError);
    TestPackage package("UB12");
    package.EditRecord([](auto& r) { r.EditionLetter = 'K'; });
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    ASSERT_EQ(rig.updater->matches.MatchCount, 1);
    rig.shell.Expect(messages::kUpdateSucceeded);
    rig.updater->bbFlashClick();
    const auto drive = rig.Drive(0, 0);
    EXPECT_EQ(drive.commandCounts[static_cast<std::size_t>(CommandKind::WriteParameterBlock)], 0u);
    EXPECT_EQ(drive.parameterBlocks.at(7)[7], 'Y');
    EXPECT_EQ(drive.commits.size(), 1u);
}

TEST(UpdateSequenceOtherTest, NothingMatchedEndsWithoutSendingAnything) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Revision("UB10").Identity(testing_support::kOtherIdentity);
    TestPackage package("UB12");
    package.SetRawIdentity(0x070000, testing_support::kImageIdentity);
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    ASSERT_EQ(rig.updater->matches.MatchCount, 0);
    const auto sent = rig.Requests().size();
    rig.shell.Expect(messages::kNothingMatched);
    rig.updater->bbFlashClick();
    EXPECT_EQ(rig.Requests().size(), sent);
    EXPECT_FALSE(rig.shell.boxes.back().caption.has_value());
    EXPECT_EQ(rig.shell.quitRequests, 1);
    EXPECT_FALSE(rig.shell.systemMenuVisible);
}

// A geometry that cannot be downloaded is refused before any drive is touched.
struct GeometryCase {
    const char* name;
    const char* target;
    std::uint32_t flashSize;
    std::uint32_t payloadLength;  // of the package's frame
    const char* reason;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

const GeometryCase kGeometries[] = {
    // B with an older target on a 1 MiB part keeps the package's geometry: all zero here.
    {"UnsetGeometry", "BB20", 0x100000, 0x10000, "the chunk size is 0"},
    // The payload length + 32 wraps in 32 bits.
    {"FrameLengthThatWraps", "LB12", 0x200000, 0xFFFFFFF0, "the framed image runs past the end of its slot"},
};

class GeometryRefusalTest : public ::testing::TestWithParam<GeometryCase> {
protected:
    // One drive of the case's family with its flash size, and the case's package.
    static emulator::Scenario OneDrive(const GeometryCase& c) {
        ScenarioBuilder b;
        b.Adapters(1);
        b.Drive(0, 0, static_cast<std::uint8_t>(c.target[0])).Revision(std::string(1, c.target[0]) + "B10").FlashSize(c.flashSize);
        return b.Build();
    }
    static TestPackage Package(const GeometryCase& c) {
        TestPackage package(c.target);
        package.SetFrame(c.payloadLength, true, testing_support::kImageIdentity);
        return package;
    }
};

TEST_P(GeometryRefusalTest, RefusesBeforeAnyDriveIsTouched) {
    const GeometryCase& c = GetParam();
    const TestPackage package = Package(c);  // the updater reads the package where it lies
    UpdaterRig rig(OneDrive(c), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    ASSERT_EQ(rig.updater->matches.MatchCount, 1);
    const auto sent = rig.Requests().size();
    rig.shell.Expect(messages::BoxOf(messages::Message::GeometryRefused, c.reason).text);
    rig.updater->bbFlashClick();
    EXPECT_EQ(rig.Requests().size(), sent);
    EXPECT_TRUE(rig.shell.systemMenuVisible);
}

// A check reports the same refusal for the drive, with the same reason, and sends nothing.
struct Plans final : update::UpdateListener {
    void OnDrivePlan(const update::DrivePlan& plan) override { plans.push_back(plan); }
    std::vector<update::DrivePlan> plans;
};

TEST_P(GeometryRefusalTest, ACheckSaysTheDriveWouldBeRefusedAndSendsNothing) {
    const GeometryCase& c = GetParam();
    Plans heard;
    const TestPackage package = Package(c);
    UpdaterRig rig(OneDrive(c), package, {.listeners = {&heard}, .checkOnly = true});
    rig.updater->PrepareAtStartup();  // a check asks no administrator question
    ASSERT_EQ(rig.updater->matches.MatchCount, 1);
    const auto sent = rig.Requests().size();
    const update::CheckEnded ended = rig.updater->CheckUpdate({});
    EXPECT_EQ(rig.Requests().size(), sent);
    EXPECT_EQ(ended.wouldUpdate, 0);
    ASSERT_EQ(heard.plans.size(), 1u);
    EXPECT_EQ(heard.plans[0].decision, update::PlanDecision::Refused);
    EXPECT_EQ(heard.plans[0].refusal, update::PlanRefusal::Geometry);
    EXPECT_EQ(heard.plans[0].reason, messages::BoxOf(messages::Message::GeometryRefused, c.reason).text);
    EXPECT_FALSE(heard.plans[0].reached);
    rig.updater->bbFlashClick();  // whoever presses Update in a check: nothing happens
    EXPECT_EQ(rig.Requests().size(), sent);
}

INSTANTIATE_TEST_SUITE_P(Geometries, GeometryRefusalTest, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

// On a battery too low for a flash the update is refused before any drive is touched; on mains
// power at the same charge it goes.
struct PowerCase {
    const char* name;
    power::PowerState state;
    bool refused;
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

const PowerCase kPowerCases[] = {
    {"LowBattery", {.onBattery = true, .batteryPercent = 10}, true},
    {"LowChargeOnMains", {.onBattery = false, .batteryPercent = 10}, false},
    {"FullEnoughBattery", {.onBattery = true, .batteryPercent = 80}, false},
    {"NoBattery", {}, false},
};

struct RunEnds final : update::UpdateListener {
    void OnRunEnded(const update::RunEnded& ended) override { outcomes.push_back(ended.outcome); }
    std::vector<update::RunOutcome> outcomes;
};

class PowerCheckTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerCheckTest, ALowBatteryRefusesTheUpdateBeforeAnyDriveIsTouched) {
    const PowerCase& c = GetParam();
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Revision("UB10");
    TestPackage package("UB12");
    RunEnds events;
    int reads = 0;
    UpdaterRig rig(b.Build(), package,
                   {.listeners = {&events}, .readPower = [&c, &reads] {
                        ++reads;
                        return c.state;
                    }});
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    ASSERT_EQ(reads, 0) << "the power is read when Update is pressed, not before";
    const auto sent = rig.Requests().size();
    if (c.refused) {
        rig.shell.Expect(messages::BoxOf(messages::Message::BatteryTooLow, "10").text);
    } else {
        rig.shell.Expect(messages::kUpdateSucceeded);
    }
    rig.updater->bbFlashClick();
    EXPECT_EQ(reads, 1);
    if (c.refused) {
        EXPECT_EQ(rig.Requests().size(), sent) << "nothing is sent to a drive";
        EXPECT_EQ(events.outcomes, (std::vector{update::RunOutcome::BatteryTooLow}));
        EXPECT_EQ(rig.shell.quitRequests, 1);
    } else {
        EXPECT_EQ(rig.Drive(0, 0).revision, "UB12");
    }
}

INSTANTIATE_TEST_SUITE_P(States, PowerCheckTest, ::testing::ValuesIn(kPowerCases),
                         [](const auto& info) { return std::string(info.param.name); });

class TwoDrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScenarioBuilder b;
        b.Adapters(2);
        b.Drive(0, 2, 'U').Revision("UB10").Product("DVD-RW FIRST");
        b.Drive(1, 0, 'U').Revision("UB11").Product("DVD-RW SECOND");
        rig = std::make_unique<UpdaterRig>(b.Build(), package);
        rig->shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
        rig->updater->PrepareAtStartup();
        ASSERT_EQ(rig->updater->matches.MatchCount, 2);
        rig->emu.ClearLog();
    }
    TestPackage package{"UB12"};
    std::unique_ptr<UpdaterRig> rig;
};

TEST_F(TwoDrivesTest, TheHigherIndexIsFlashedFirstThenTheOtherAndOneSuccessMessage) {
    rig->shell.Expect(messages::kUpdateSucceeded);
    rig->updater->bbFlashClick();
    const auto log = rig->emu.Log();
    const auto firstCommit = std::ranges::find_if(log, [](const auto& e) { return e.cdb[0] == 0xF3 && e.cdb[2] == 0x80; });
    ASSERT_NE(firstCommit, log.end());
    EXPECT_EQ(firstCommit->adapter, 1);
    EXPECT_EQ(rig->Drive(0, 2).commits.size(), 1u);
    EXPECT_EQ(rig->Drive(1, 0).commits.size(), 1u);
    EXPECT_EQ(rig->shell.lines[0], "ORB     DVD-RW FIRST    UB12");
    EXPECT_EQ(rig->shell.lines[1], "ORB     DVD-RW SECOND   UB12");
    EXPECT_EQ(rig->shell.boxes.size(), 2u);
}

TEST_F(TwoDrivesTest, PickingAnotherDriveDuringTheUpdateDoesNotRedirectItsCommands) {
    bool picked = false;
    rig->shell.onProcessMessages = [&] {
        rig->updater->cbDrvChange(picked ? 1 : 0);  // the user keeps switching lines
        picked = !picked;
        for (int i = 0; i < 5; ++i) rig->updater->eUpdateClick();  // and clicks the version field
        rig->updater->bbFlashClick();                                // and presses Update again
    };
    rig->shell.Expect(messages::kUpdateSucceeded);
    rig->updater->bbFlashClick();
    // Drive 1 (adapter 1) gets its whole update before drive 0 gets any command.
    const auto log = rig->emu.Log();
    std::size_t lastOfDrive1 = 0, firstOfDrive0 = log.size();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].adapter == 1) lastOfDrive1 = i;
        if (log[i].adapter == 0 && firstOfDrive0 == log.size()) firstOfDrive0 = i;
    }
    EXPECT_LT(lastOfDrive1, firstOfDrive0);
    EXPECT_EQ(rig->Drive(0, 2).commits.size(), 1u);
    EXPECT_EQ(rig->Drive(1, 0).commits.size(), 1u);
    EXPECT_FALSE(rig->shell.updateEnabled);
    EXPECT_EQ(rig->shell.boxes.size(), 2u);
}

}  // namespace
