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

}  // namespace update
