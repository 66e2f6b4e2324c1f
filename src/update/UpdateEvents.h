// What the update reports while it runs, as typed events: the drives found, the start-up
// preparation's result, each drive's phases and outcome, and the run's end. Whoever needs to
// know what happened (the run record, the terminal, a test) listens here instead of reading the
// window's texts or widget calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Shell.h"
#include "protocol/ResultCategory.h"

namespace update {

struct DriveFound {
    int index = 0;
    int adapter = 0;
    int target = 0;
    std::string inquiry{};  // the drive's list line (INQUIRY bytes 8 to 35), or the unanswered line
};

// How the start-up preparation ended.
enum class Preparation {
    Ready,                      // drives matched (or none): the Update button decides
    AspiUnavailable,            // the ASPI layer did not load or found no adapter
    NoDevice,                   // no drive answered the vendor commands
    AdministratorDeclined,      // the administrator question was answered No; the program ends
    VendorCommandsUnsupported,  // a drive did not answer a vendor command
    ModelUnsupported,           // the default drive's model has no family
    FirmwareIncompatible,       // the firmware does not fit the drive's flash; the program ends
};

// A drive that the start-up preparation had to write to (its identity) but could not take for
// the program alone: it got no write and no command after, and its update will be refused as
// in use.
struct DriveInUseAtStartup {
    int drive = 0;
    std::string reason{};
};

struct DriveUpdateBegins {
    int drive = 0;
    int adapter = 0;
    int target = 0;
    std::string identification{};  // the drive's list line when the update began
    std::string revisionBefore{};  // the revision found at start-up
    std::string family{};          // the run's model family letter; empty when none was found
    std::string firmware{};        // the target version the update writes
};

// Whether sleep and shutdown are held off for the flash: by what, or why not (the update goes
// on either way).
struct SleepHoldTaken {
    bool held = false;
    std::string note{};
};

enum class Phase { Checks, BootAreaRead, Chunks, Commit, Finish, RestartWait, Reidentification };

struct PhaseBegins {
    int drive = 0;
    Phase phase = Phase::Checks;
};

struct ChunkWritten {
    int drive = 0;
    std::uint32_t chunk = 0;  // 1 to count
    std::uint32_t count = 0;
};

struct RestartTick {
    int drive = 0;
    int tick = 0;  // 1 to ticks
    int ticks = 0;
};

struct DriveFlashed {
    int drive = 0;
    std::string identification{};  // the list line read back
    std::string revision{};        // its last four characters
};

enum class Refusal {
    EditionLetter,
    FamilyMismatch,
    Geometry,
    DiscDidNotStop,
    DriveInUse,  // another program holds the drive, or its disc is mounted; the others go on
};

// The step of a drive's update that failed.
enum class FailedStep {
    Chunk,
    QuickChunk,
    Finish,
    BootRead,
    BootWrite,
    Commit,
    RestartTimeout,
    StayedInUnitAttention,
    Reidentification,
    FirmwareNotTaken,
};

enum class DriveResult { Updated, RevisionUnchanged, Declined, Refused, Failed, Interrupted };

struct DriveOutcome {
    int drive = 0;
    DriveResult result = DriveResult::Updated;
    std::string revision{};  // Updated, RevisionUnchanged: the revision read back
    std::string expected{};  // RevisionUnchanged: the target's
    platform::Question question = platform::Question::None;  // Declined
    Refusal refusal = Refusal::EditionLetter;                // Refused
    FailedStep step = FailedStep::Chunk;                     // Failed
    std::vector<std::uint8_t> cdb{};                           // Failed: the command that failed, if any
    std::array<std::uint8_t, 3> sense{};                     // Failed: its key, ASC and ASCQ
    std::optional<protocol::ResultCategory> category{};      // Failed: how that command ended, if any
    std::string message{};  // Refused, Failed: the text shown for it, for the record only
};

enum class RunOutcome {
    Updated,
    RevisionUnchanged,
    NothingMatched,
    Declined,
    Refused,
    Failed,
    BatteryTooLow,  // refused before any drive was touched: on a battery too low for a flash
};

// Whether the run goes on to the next drive after this outcome: a drive updated, or one left
// untouched because something else held it. Every other outcome ends the run.
bool GoesOn(const DriveOutcome& outcome);

struct RunEnded {
    RunOutcome outcome = RunOutcome::Updated;
};

// What a check (an update worked out without writing anything) says of one drive.
enum class PlanDecision {
    Update,        // the update would flash it: from `from` to `to`
    SameRelease,   // it already has this release: the update would ask, and go on only when allowed
    NewerRelease,  // it has a newer release: likewise
    Refused,       // the update would refuse it: `refusal` says why
    NoFit,         // the firmware does not fit it, so the update leaves it alone: `noFit` says why
    InUse,         // another program holds it: the update would send it nothing
};

// Why the update would refuse a drive it had matched.
enum class PlanRefusal { EditionLetter, FamilyMismatch, Geometry, BatteryTooLow };

// Why a drive found at start-up is not among the drives the firmware fits.
enum class NoFit {
    NotLooked,          // the matching walk ended before this drive (a drive matched untested ends it)
    IdentityUnanswered,  // the drive did not answer the identity command
    OtherModel,          // its model letter is not the firmware's
    BlockUnread,         // its identity block could not be read in full
    ImageModeUnknown,    // the release names no image the matching knows
    OtherIdentity,       // its OEM identity differs from the image's
};

struct DrivePlan {
    int drive = 0;
    int adapter = 0;
    int target = 0;
    std::string identification{};  // the drive's list line at start-up
    std::string revision{};        // the revision found at start-up
    PlanDecision decision = PlanDecision::NoFit;
    // False when the update would end at a drive before this one (drives are taken from the end
    // of the match list) and never reach it; a drive that is not matched is never reached.
    bool reached = false;
    std::string from{};  // Update, SameRelease, NewerRelease: the drive's revision now
    std::string to{};    // and the release's version
    bool allowedByFlag = false;  // Update: only because --allow-reinstall or --allow-older says so
    PlanRefusal refusal = PlanRefusal::EditionLetter;  // Refused
    NoFit noFit = NoFit::NotLooked;                    // NoFit
    std::string reason{};  // InUse: what holds it; Refused: the message the update would show
    // The start-up preparation would write the image's OEM identity into its parameter block.
    bool identityWriteBack = false;
    char editionLetter = 0;  // the update would first write this edition letter (0: none)
};

// The computer's power as the check found it, and whether the rule would refuse the update.
struct PowerChecked {
    bool read = false;  // false: not read (the power rule is switched off)
    bool onBattery = false;
    std::optional<int> batteryPercent{};
    bool refuses = false;
};

struct CheckEnded {
    int wouldUpdate = 0;  // drives the update would flash
};

// Overrides what it needs; every event is ignored by default.
class UpdateListener {
public:
    virtual ~UpdateListener() = default;
    virtual void OnDriveFound(const DriveFound&) {}
    virtual void OnDriveInUseAtStartup(const DriveInUseAtStartup&) {}
    virtual void OnPreparation(Preparation) {}
    virtual void OnUpdateStarted() {}  // the Update button was pressed
    virtual void OnSleepHold(const SleepHoldTaken&) {}
    virtual void OnDriveUpdateBegins(const DriveUpdateBegins&) {}
    virtual void OnPhase(const PhaseBegins&) {}
    virtual void OnChunkWritten(const ChunkWritten&) {}
    virtual void OnRestartTick(const RestartTick&) {}
    virtual void OnDriveFlashed(const DriveFlashed&) {}
    virtual void OnDriveOutcome(const DriveOutcome&) {}
    virtual void OnRunEnded(const RunEnded&) {}
    // A check only, in this order after the preparation: the power, each drive, the end.
    virtual void OnPowerChecked(const PowerChecked&) {}
    virtual void OnDrivePlan(const DrivePlan&) {}
    virtual void OnCheckEnded(const CheckEnded&) {}
};

// Passes every event to each listener in turn.
class UpdateListeners final : public UpdateListener {
public:
    void Add(UpdateListener* listener) {
        if (listener != nullptr) listeners_.push_back(listener);
    }
    void OnDriveFound(const DriveFound& e) override { Each(&UpdateListener::OnDriveFound, e); }
    void OnDriveInUseAtStartup(const DriveInUseAtStartup& e) override {
        Each(&UpdateListener::OnDriveInUseAtStartup, e);
    }
    void OnPreparation(Preparation e) override { Each(&UpdateListener::OnPreparation, e); }
    void OnUpdateStarted() override {
        for (auto* l : listeners_) l->OnUpdateStarted();
    }
    void OnSleepHold(const SleepHoldTaken& e) override { Each(&UpdateListener::OnSleepHold, e); }
    void OnDriveUpdateBegins(const DriveUpdateBegins& e) override { Each(&UpdateListener::OnDriveUpdateBegins, e); }
    void OnPhase(const PhaseBegins& e) override { Each(&UpdateListener::OnPhase, e); }
    void OnChunkWritten(const ChunkWritten& e) override { Each(&UpdateListener::OnChunkWritten, e); }
    void OnRestartTick(const RestartTick& e) override { Each(&UpdateListener::OnRestartTick, e); }
    void OnDriveFlashed(const DriveFlashed& e) override { Each(&UpdateListener::OnDriveFlashed, e); }
    void OnDriveOutcome(const DriveOutcome& e) override { Each(&UpdateListener::OnDriveOutcome, e); }
    void OnRunEnded(const RunEnded& e) override { Each(&UpdateListener::OnRunEnded, e); }
    void OnPowerChecked(const PowerChecked& e) override { Each(&UpdateListener::OnPowerChecked, e); }
    void OnDrivePlan(const DrivePlan& e) override { Each(&UpdateListener::OnDrivePlan, e); }
    void OnCheckEnded(const CheckEnded& e) override { Each(&UpdateListener::OnCheckEnded, e); }

private:
    template <typename Event>
    void Each(void (UpdateListener::*handler)(Event), Event event) {
        for (auto* l : listeners_) (l->*handler)(event);
    }
    template <typename Event>
    void Each(void (UpdateListener::*handler)(const Event&), const Event& event) {
        for (auto* l : listeners_) (l->*handler)(event);
    }
    std::vector<UpdateListener*> listeners_;
};

const char* PhaseName(Phase phase);

// Stable names of the typed values, for machine-read output (lower case, words joined by '-').
const char* PhaseKey(Phase phase);
const char* PreparationKey(Preparation preparation);
const char* ResultKey(DriveResult result);
const char* RefusalKey(Refusal refusal);
const char* StepKey(FailedStep step);
const char* RunOutcomeKey(RunOutcome outcome);
const char* QuestionKey(platform::Question question);
const char* PlanDecisionKey(PlanDecision decision);
const char* PlanRefusalKey(PlanRefusal refusal);
const char* NoFitKey(NoFit noFit);

}  // namespace update
