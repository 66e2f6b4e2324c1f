// No drive is written before it is taken for the program alone, at start-up as well; every box
// that says no firmware was sent is checked against what the drives received; and the revision
// read back after a flash is the target's only when all four characters are.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "UpdaterRig.h"
#include "messages/MessageTable.h"
#include "messages/Texts.h"
#include "update/UpdateEvents.h"

namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using platform::MessageAnswer;
using testing_support::kBlankIdentity;
using testing_support::kImageIdentity;
using testing_support::ScriptedShell;
using testing_support::TestPackage;

constexpr std::uint32_t kArea = 0x070000;  // the emulated drives' parameter area offset

// Every claim the logic asks for, with the number of requests the drives had received then.
class ClaimWatch final : public aspi::AspiLayer {
public:
    // Stands between the updater and the emulator, so every claim request passes through here and
    // is recorded before its result is returned.
    explicit ClaimWatch(emulator::Emulator& emu) : emu_(emu) {}

    // requestsBefore is the emulator log's length when the claim was asked for, so every log entry
    // at that index or later came after the claim.
    struct Claim {
        std::uint8_t adapter;
        std::uint8_t target;
        bool take;
        bool refused;
        std::size_t requestsBefore;
    };

    // Both ASPI calls are forwarded unchanged; only claims are observed.
    std::uint32_t GetASPI32SupportInfo() override { return emu_.GetASPI32SupportInfo(); }
    std::uint32_t SendASPI32Command(void* request) override { return emu_.SendASPI32Command(request); }
    base::Result<base::Done> ClaimDrive(std::uint8_t adapter, std::uint8_t target, bool take) override {
        // The log size is read before the claim is forwarded, so the claim's own effects count as
        // coming after it.
        const std::size_t before = emu_.Log().size();
        auto taken = emu_.ClaimDrive(adapter, target, take);
        // refused is set when the emulator's result reports failure; the result itself is passed
        // back to the updater untouched.
        claims.push_back({adapter, target, take, !taken, before});
        return taken;
    }

    std::vector<Claim> claims;

private:
    emulator::Emulator& emu_;
};

// Keeps every event the updater reports, in the order it was reported, for the tests to inspect
// afterwards.
struct Heard final : update::UpdateListener {
    void OnDriveInUseAtStartup(const update::DriveInUseAtStartup& e) override { inUseAtStartup.push_back(e); }
    void OnDriveOutcome(const update::DriveOutcome& outcome) override { outcomes.push_back(outcome); }
    void OnRunEnded(const update::RunEnded& ended) override { runEnds.push_back(ended.outcome); }
    std::vector<update::DriveInUseAtStartup> inUseAtStartup;
    std::vector<update::DriveOutcome> outcomes;
    std::vector<update::RunOutcome> runEnds;
};

// The logic over the emulator with every claim watched; the scripted shell answers.
struct WatchedRig {
    // options is taken by value, so the layer and listener set here never change the caller's
    // copy; emu is declared before watch and is therefore built first, which watch needs because
    // it keeps a reference to it.
    WatchedRig(const emulator::Scenario& scenario, const TestPackage& package, update::UpdaterOptions options = {})
        : emu(scenario, {.stateFolder = {}, .logFile = {}, .log = true}), watch(emu) {
        options.layer = &watch;
        options.listeners.push_back(&heard);
        updater = std::make_unique<update::Updater>(shell, package.Bytes(), options);
        // Closing the scripted window quits the updater; the lambda captures this, so the rig has
        // to stay where it was built.
        shell.onWindowClose = [this] { updater->QuitApplication(); };
    }

    // Counts the log entries from index from onward that went to adapter:target and whose command
    // is one of kinds; with kWrites and from 0 it counts every write ever sent to that drive.
    std::size_t CountOf(std::uint8_t adapter, std::uint8_t target, std::initializer_list<CommandKind> kinds,
                        std::size_t from = 0) const {
        const auto log = emu.Log();
        std::size_t count = 0;
        for (std::size_t i = from; i < log.size(); ++i) {
            if (log[i].adapter != adapter || log[i].target != target) continue;
            if (std::ranges::find(kinds, emulator::ClassifyCdb(log[i].cdb)) != kinds.end()) ++count;
        }
        return count;
    }
    // Counts every command sent to the drive from index from onward; from is clamped to the log
    // size, so a from of 7 on a 5-entry log starts at the end and gives 0.
    std::size_t CommandsTo(std::uint8_t adapter, std::uint8_t target, std::size_t from) const {
        const auto log = emu.Log();
        return static_cast<std::size_t>(std::count_if(log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())),
                                                      log.end(), [&](const auto& e) {
                                                          return e.adapter == adapter && e.target == target;
                                                      }));
    }
    // Claims are scanned in the order they were asked for, so this returns the earliest refused
    // claim for the drive.
    std::optional<ClaimWatch::Claim> FirstRefusal(std::uint8_t adapter, std::uint8_t target) const {
        for (const auto& c : watch.claims) {
            if (c.adapter == adapter && c.target == target && c.refused) return c;
        }
        return std::nullopt;
    }

    emulator::Emulator emu;
    ClaimWatch watch;
    ScriptedShell shell;
    Heard heard;
    std::unique_ptr<update::Updater> updater;
};

// Commands that change a drive: its parameter blocks, its flash, its disc.
const std::initializer_list<CommandKind> kWrites = {CommandKind::WriteParameterBlock, CommandKind::WriteImageData,
                                                    CommandKind::CommitImage, CommandKind::FinishDownload,
                                                    CommandKind::StartStopUnit};
// Commands that carry or complete firmware.
const std::initializer_list<CommandKind> kFirmware = {CommandKind::WriteImageData, CommandKind::CommitImage,
                                                      CommandKind::FinishDownload};

// Two drives of model `letter` at revision B10: 0:0 lacks an identity, so start-up writes the
// image's one into it; 0:1 has it.
using DriveChange = std::function<void(ScenarioBuilder::DeviceBuilder&)>;

// The optional changes run after each drive's defaults, so they can override them;
// InUseWhenItsUpdateBegins gives 0:0 the image's identity this way. With letter 'L', both drives
// report "LB10" and model byte 'L'.
emulator::Scenario TwoDrives(const DriveChange& first, char letter = 'U', const DriveChange& second = {}) {
    ScenarioBuilder b;
    b.Adapters(1);
    const std::string revision = std::string(1, letter) + "B10";
    auto d0 = b.Drive(0, 0, static_cast<std::uint8_t>(letter)).Revision(revision).Identity(kBlankIdentity);
    if (first) first(d0);
    auto d1 = b.Drive(0, 1, static_cast<std::uint8_t>(letter)).Revision(revision).Identity(kImageIdentity);
    if (second) second(d1);
    return b.Build();
}

// The release B12 for model `letter`, whose raw image carries the identity.
TestPackage Package(char letter = 'U') {
    // The release is the letter followed by "B12", for example "UB12", two versions above the
    // drives' B10.
    TestPackage package(std::string(1, letter) + "B12");
    package.SetRawIdentity(kArea, kImageIdentity);
    return package;
}

TEST(ClaimBeforeWriteTest, ADriveInUseAtStartUpGetsNoWriteAndNoCommandAfterItsRefusal) {
    const TestPackage package = Package();
    bool writing = false;
    int writesHeld = 0;
    // Only drive 0:0 refuses its claim; writingAtStartup reports on and off, and writesHeld counts
    // the times it was switched on.
    WatchedRig rig(TwoDrives([](auto& d) { d.ClaimRefused("in use by another program"); }), package,
                   {.writingAtStartup = [&](bool on) {
                        writing = on;
                        if (on) ++writesHeld;
                    }});
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    // A drive in use does not stop the preparation: it still ends Ready.
    ASSERT_EQ(rig.updater->PrepareAtStartup(), update::Preparation::Ready);

    // Taking the refused claim's log position proves that the claim came before any write, and it
    // is the point after which nothing may reach 0:0.
    const auto refusal = rig.FirstRefusal(0, 0);
    ASSERT_TRUE(refusal.has_value()) << "the claim is asked for before the identity is written";
    EXPECT_EQ(rig.CountOf(0, 0, kWrites), 0u) << "no write reaches a drive in use";
    EXPECT_EQ(rig.CommandsTo(0, 0, refusal->requestsBefore), 0u) << "nothing after its claim was refused";
    EXPECT_EQ(rig.updater->InUseAtStartup(0), "in use by another program");
    ASSERT_EQ(rig.heard.inUseAtStartup.size(), 1u);
    EXPECT_EQ(rig.heard.inUseAtStartup[0].drive, 0);
    EXPECT_EQ(writesHeld, 0) << "nothing was written, so nothing was held";
    EXPECT_FALSE(writing);
    // Both drives still match the package, although 0:0 is in use.
    EXPECT_EQ(rig.updater->matches.MatchCount, 2) << "it stays in the list, to be reported when its turn comes";

    // The update: the other drive is flashed first (taken from the end), then this one is
    // refused as in use without a claim or a command.
    const std::string box = messages::BoxOf(messages::Message::DriveInUse, "in use by another program").text;
    // The claim count and log length are taken before the click, so the checks below see only what
    // the update itself did.
    const std::size_t claimsBefore = rig.watch.claims.size();
    const std::size_t sentBefore = rig.emu.Log().size();
    // The boxes are expected in this order: the in-use refusal for 0:0, then the success that
    // follows the flash of 0:1.
    rig.shell.Expect(box);
    rig.shell.Expect(messages::kUpdateSucceeded);
    rig.updater->bbFlashClick();

    EXPECT_EQ(rig.CommandsTo(0, 0, sentBefore), 0u);
    // No claim for target 0 is asked for during the update: the refusal at start-up is reused
    // instead of claiming again.
    EXPECT_EQ(std::ranges::count_if(rig.watch.claims.begin() + static_cast<std::ptrdiff_t>(claimsBefore),
                                    rig.watch.claims.end(), [](const auto& c) { return c.target == 0; }),
              0);
    EXPECT_EQ(rig.emu.Snapshot(0, 1)->revision, "UB12");
    EXPECT_EQ(rig.emu.Snapshot(0, 0)->revision, "UB10");
    const auto refused = std::ranges::find_if(rig.heard.outcomes, [](const auto& o) { return o.drive == 0; });
    ASSERT_NE(refused, rig.heard.outcomes.end());
    EXPECT_EQ(refused->result, update::DriveResult::Refused);
    EXPECT_EQ(refused->refusal, update::Refusal::DriveInUse);
    EXPECT_EQ(refused->message, box);
    // One drive was updated and one refused, and the run as a whole reports Refused.
    EXPECT_EQ(rig.heard.runEnds, (std::vector{update::RunOutcome::Refused}));
}

TEST(ClaimBeforeWriteTest, AStartUpWriteIsSentWithItsDriveHeldAndGivenBackRightAfter) {
    const TestPackage package = Package();
    std::vector<bool> heldAtWrite;
    // The callback needs the rig, which does not exist while it is being built; at is filled in
    // before PrepareAtStartup, the first time the callback can run.
    WatchedRig* at = nullptr;
    WatchedRig rig(TwoDrives({}), package, {.writingAtStartup = [&](bool on) {
                                                // Records whether 0:0 was claimed at the moment the
                                                // start-up write began.
                                                if (on) heldAtWrite.push_back(at->emu.Snapshot(0, 0)->claimed);
                                            }});
    at = &rig;
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();

    // Exactly one parameter block write goes to 0:0, the drive that lacked the identity.
    EXPECT_EQ(rig.CountOf(0, 0, {CommandKind::WriteParameterBlock}), 1u);
    EXPECT_EQ(heldAtWrite, (std::vector{true}));
    EXPECT_FALSE(rig.emu.Snapshot(0, 0)->claimed) << "given back right after its write";
    // 0:1 already carries the identity, so start-up never claims it.
    EXPECT_EQ(rig.emu.Snapshot(0, 1)->claimsTaken, 0u) << "a drive without a write is not taken at start-up";
    ASSERT_FALSE(rig.watch.claims.empty());
    const auto log = rig.emu.Log();
    const auto write = std::ranges::find_if(log, [](const auto& e) {
        return emulator::ClassifyCdb(e.cdb) == CommandKind::WriteParameterBlock;
    });
    ASSERT_NE(write, log.end());
    // The write's log index is at least the first claim's requestsBefore, so the write was sent
    // only after the claim had been asked for.
    EXPECT_GE(static_cast<std::size_t>(write - log.begin()), rig.watch.claims.front().requestsBefore);
    EXPECT_TRUE(rig.heard.inUseAtStartup.empty());
}

// Every box that says no firmware was sent, and what the drives received when it was shown.
struct NothingSentCase {
    // letter sets both the drives' model and the release; options adjusts UpdaterOptions before
    // the rig is built; wholeRun says the box refuses the whole run rather than one drive.
    const char* name;
    char letter;  // the drives' model, and the release's
    DriveChange first;   // drive 0:0, which needs an identity
    DriveChange second;  // drive 0:1, the one the update takes first
    std::function<void(update::UpdaterOptions&)> options;
    std::string box;
    std::uint8_t refusedTarget;  // the drive the box is about; both for a run refused as a whole
    bool wholeRun;
};

void PrintTo(const NothingSentCase& c, std::ostream* os) { *os << c.name; }

// Drive 0:0 is refused at start-up; 0:0 already has the identity, so it is first claimed, and
// refused, when its update begins; a 9 percent battery stops the whole run; 0:1's disc does not
// stop, with three stop attempts allowed.
const NothingSentCase kNothingSent[] = {
    {"InUseAtStartUp", 'U', [](auto& d) { d.ClaimRefused("mounted at /media/disc"); }, {}, {},
     messages::BoxOf(messages::Message::DriveInUse, "mounted at /media/disc").text, 0, false},
    {"InUseWhenItsUpdateBegins", 'U', [](auto& d) { d.Identity(kImageIdentity).ClaimRefused("in use by another program"); },
     {}, {}, messages::BoxOf(messages::Message::DriveInUse, "in use by another program").text, 0, false},
    {"BatteryTooLow", 'U', {}, {},
     [](auto& o) { o.readPower = [] { return power::PowerState{.onBattery = true, .batteryPercent = 9}; }; },
     messages::BoxOf(messages::Message::BatteryTooLow, "9").text, 0, true},
    {"DiscDidNotStop", 'L', {}, [](auto& d) { d.Fail(CommandKind::StartStopUnit, 1, emulator::Sense{3, 0x0C, 0}, -1); },
     [](auto& o) { o.stopDiscRepeats = 3; }, messages::kDiscDidNotStop, 1, false},
};

class NothingSentTest : public ::testing::TestWithParam<NothingSentCase> {};

TEST_P(NothingSentTest, TheBoxIsTrueToTheRequestLog) {
    const NothingSentCase& c = GetParam();
    const TestPackage package = Package(c.letter);
    update::UpdaterOptions options;
    // An empty options function leaves the default UpdaterOptions.
    if (c.options) c.options(options);
    WatchedRig rig(TwoDrives(c.first, c.letter, c.second), package, options);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    // The drive the update takes first is 0:1; for a drive refused alone, 0:1 is flashed too.
    rig.shell.Expect(c.box);
    // The success box is expected only when 0:0 alone is refused as in use, since 0:1 then goes
    // first and is flashed; the battery case stops both drives, and the disc case is about 0:1
    // itself.
    if (!c.wholeRun && c.refusedTarget == 0 && c.box.starts_with(messages::kDriveInUseBefore)) {
        rig.shell.Expect(messages::kUpdateSucceeded);
    }
    rig.updater->bbFlashClick();

    ASSERT_TRUE(std::ranges::any_of(rig.shell.boxes, [&](const auto& b) { return b.text == c.box; }));
    // A whole-run refusal checks both drives, 0 and 1; otherwise only refusedTarget is checked.
    const std::vector<std::uint8_t> about = c.wholeRun ? std::vector<std::uint8_t>{0, 1} : std::vector{c.refusedTarget};
    for (const std::uint8_t target : about) {
        EXPECT_EQ(rig.CountOf(0, target, kFirmware), 0u) << "no firmware reached drive 0:" << int(target);
        EXPECT_EQ(rig.emu.Snapshot(0, target)->revision, std::string(1, c.letter) + "B10");
        // The write and after-refusal checks apply only to a drive whose claim was refused; the
        // battery and disc cases are checked on firmware and revision alone.
        if (const auto refusal = rig.FirstRefusal(0, target)) {
            EXPECT_EQ(rig.CountOf(0, target, kWrites), 0u) << "nothing was written to a drive in use";
            EXPECT_EQ(rig.CommandsTo(0, target, refusal->requestsBefore), 0u) << "nothing after its refusal";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, NothingSentTest, ::testing::ValuesIn(kNothingSent),
                         [](const auto& info) { return std::string(info.param.name); });

// What a drive reports after its flash, against the target "UB12": only all four characters,
// each as it is, make it updated.
struct RevisionCase {
    const char* name;
    const char* reported;
    update::DriveResult result;
};

void PrintTo(const RevisionCase& c, std::ostream* os) { *os << c.name; }

const RevisionCase kRevisions[] = {
    {"OtherModelLetterAndAColonForADigit", "XB0<", update::DriveResult::RevisionUnchanged},
    {"AColonForTheLastDigit", "UB1:", update::DriveResult::RevisionUnchanged},
    {"LowerCaseLetters", "ub12", update::DriveResult::RevisionUnchanged},
    {"TheTarget", "UB12", update::DriveResult::Updated},
};

class RevisionAfterFlashTest : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(RevisionAfterFlashTest, OnlyTheWholeTargetCountsAsUpdated) {
    const RevisionCase& c = GetParam();
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Revision("UB10");
    TestPackage package("UB12");
    package.SetRevisionTag(c.reported);  // the drive takes its new revision from the image
    WatchedRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    rig.shell.Expect(messages::kUpdateSucceeded);
    rig.updater->bbFlashClick();

    // This guard makes sure the drive really reports the case's string, so the result that follows
    // is judged on that string.
    ASSERT_EQ(rig.emu.Snapshot(0, 0)->revision, c.reported);
    ASSERT_EQ(rig.heard.outcomes.size(), 1u);
    EXPECT_EQ(rig.heard.outcomes[0].result, c.result);
    EXPECT_EQ(rig.heard.outcomes[0].revision, c.reported);
    // With a single drive, the run's outcome follows that drive's result: Updated, or
    // RevisionUnchanged for every near miss.
    EXPECT_EQ(rig.heard.runEnds,
              (std::vector{c.result == update::DriveResult::Updated ? update::RunOutcome::Updated
                                                                    : update::RunOutcome::RevisionUnchanged}));
}

INSTANTIATE_TEST_SUITE_P(Reported, RevisionAfterFlashTest, ::testing::ValuesIn(kRevisions),
                         [](const auto& info) { return std::string(info.param.name); });

// The version questions compare two digits with two digits; a drive whose version is not two
// digits is not comparable, as one of another series is not, and is asked nothing.
struct QuestionCase {
    const char* name;
    const char* driveRevision;
    const char* question;  // nullptr: none
};

void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }

// Against the package's 12: a drive at 10 gets no question and is flashed, 12 gets the
// same-version question, and 20 gets the older-version question; a drive reporting 1: or 0< is not
// asked at all.
const QuestionCase kQuestions[] = {
    {"Older", "UB10", nullptr},
    {"Same", "UB12", messages::kSameQuestion},
    {"Newer", "UB20", messages::kOlderQuestion},
    {"AColonIsNotADigit", "UB1:", nullptr},
    {"ALessThanIsNotADigit", "UB0<", nullptr},
};

class VersionQuestionTest : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(VersionQuestionTest, AsksOnlyAboutTwoDigitVersions) {
    const QuestionCase& c = GetParam();
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Revision(c.driveRevision);
    TestPackage package("UB12");
    WatchedRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    // Answering No to a question stops the update; without a question the flash goes ahead and
    // ends in success.
    if (c.question != nullptr) rig.shell.Expect(c.question, MessageAnswer::No);
    else rig.shell.Expect(messages::kUpdateSucceeded);
    rig.updater->bbFlashClick();
    // boxes[0] is the administrator prompt, so the box that follows the click is boxes[1].
    ASSERT_GE(rig.shell.boxes.size(), 2u);
    EXPECT_EQ(rig.shell.boxes[1].text, c.question != nullptr ? c.question : messages::kUpdateSucceeded);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionQuestionTest, ::testing::ValuesIn(kQuestions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
