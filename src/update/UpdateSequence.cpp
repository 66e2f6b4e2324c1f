#include "update/UpdateSequence.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <tuple>

#include "package/TargetValues.h"
#include "update/DownloadImage.h"
#include "update/DriveClaim.h"
#include "update/OutcomeReport.h"
#include "update/Updater.h"
#include "update/VersionQuestion.h"

namespace update {

namespace {

using messages::Message;
using platform::MessageAnswer;
namespace block = commandset::block;

// Lets go of the sleep hold once the drives are done with: at the outcome that ends the run
// early, or at the run's end. Both are told before their box, so a user told to restart the
// computer can. Its end (the run's, an exception's included) lets go of it too.
class SleepHoldRelease final : public UpdateListener {
public:
    void Keep(std::unique_ptr<power::Inhibition> held) { held_ = std::move(held); }
    void OnDriveOutcome(const DriveOutcome& outcome) override {
        if (!GoesOn(outcome)) held_.reset();
    }
    void OnRunEnded(const RunEnded&) override { held_.reset(); }

private:
    std::unique_ptr<power::Inhibition> held_;
};

class UpdateRun {
public:
    explicit UpdateRun(Updater& u) : u_(u), shell_(u.shell), t_(u.transport), cmd_(u.commands), events_(runEvents_) {
        runEvents_.Add(&u.events);
        runEvents_.Add(&sleepHold_);  // last: the others hear of an end while the hold is on
    }

    void Run() {
        shell_.SetUpdateEnabled(false);
        shell_.SetExitEnabled(false);
        shell_.HideSystemMenu();

        if (u_.matches.MatchCount == 0) {
            events_.OnRunEnded({RunOutcome::NothingMatched});
            shell_.ShowMessage(messages::BoxOf(Message::NothingMatched));
            u_.QuitApplication();
            return;
        }
        // A geometry that cannot be downloaded is refused before any drive is touched.
        if (const auto geometry = CheckGeometry(u_.family, u_.package); !geometry) {
            events_.OnRunEnded({RunOutcome::Refused});
            shell_.ShowMessage(messages::BoxOf(Message::GeometryRefused, geometry.reason()));
            AbortUpdate();
            return;
        }

        // A flash cut off by an empty battery can leave a drive unusable.
        if (u_.Options().readPower) {
            const power::PowerState state = u_.Options().readPower();
            if (!power::MayFlash(state)) {
                events_.OnRunEnded({RunOutcome::BatteryTooLow});
                shell_.ShowMessage(messages::BoxOf(Message::BatteryTooLow, std::to_string(*state.batteryPercent)));
                AbortUpdate();
                return;
            }
        }

        // From here on drives are written to (the edition letter comes before any question).
        HoldOffSleep();
        const std::uint8_t updateCount = u_.matches.MatchCount;
        for (std::uint8_t i = 0; i < updateCount; ++i) {
            if (const std::optional<RunOutcome> stopped = UpdateNextDrive()) {
                events_.OnRunEnded({*stopped});
                AbortUpdate();
                return;
            }
        }
        if (anyInUse_) {
            // A drive in use was left as it was: the run did not update every drive, but the
            // drives it flashed still want the computer restarted.
            events_.OnRunEnded({RunOutcome::Refused});
            if (anyFlashed_) shell_.ShowMessage(messages::BoxOf(Message::UpdateSucceeded));
            AbortUpdate();
            return;
        }
        events_.OnRunEnded({anyUnchanged_ ? RunOutcome::RevisionUnchanged : RunOutcome::Updated});
        shell_.ShowMessage(messages::BoxOf(Message::UpdateSucceeded));
        u_.QuitApplication();
    }

private:
    void HoldOffSleep() {
        if (!u_.Options().holdOffSleep) return;
        power::SleepHold hold = u_.Options().holdOffSleep();
        events_.OnSleepHold({hold.held != nullptr, hold.note});
        sleepHold_.Keep(std::move(hold.held));
    }

    void AbortUpdate() {
        shell_.ShowSystemMenu();
        u_.QuitApplication();
    }

    // One drive, from taking it off the list to its new identification. After a refusal, a
    // No or a failure, once its outcome has been told and its message shown: how the run ends.
    std::optional<RunOutcome> UpdateNextDrive() {
        auto& matches = u_.matches;
        const std::uint8_t drive = matches.Entries[matches.MatchCount - 1];
        --matches.MatchCount;
        events_.OnDriveUpdateBegins(u_.FoundDrive(drive));
        shell_.SelectDriveLine(drive);
        // The drive list keeps one line per drive, so the line is the drive; every command of
        // this drive goes to it, whatever the user picks in the list meanwhile.
        t_.CurrentDrive = drive;

        events_.OnPhase({drive, Phase::Checks});
        // A drive that could not be taken for its write at start-up got nothing then, and gets
        // nothing now: it is reported as in use, and the run goes on with the others.
        if (const auto& inUse = u_.InUseAtStartup(drive)) {
            RefuseInUse(drive, *inUse);
            return std::nullopt;
        }
        // Before the drive's first command: nobody else may use it while it is written to. A
        // drive that cannot be taken is left as it is, and the run goes on with the others.
        const DriveClaim claim(t_, drive);
        if (!claim.Taken()) {
            RefuseInUse(drive, claim.Taken().reason());
            return std::nullopt;
        }
        if (!CheckEditionLetter(drive)) return RunOutcome::Refused;
        ReadDriveRevision(drive);
        if (u_.family.FamilyLetter != u_.package.Targets().ModelLetter) {
            Refuse(drive, Refusal::FamilyMismatch, Message::FamilyMismatch);
            return RunOutcome::Refused;
        }
        if (!ConfirmVersion(drive)) return RunOutcome::Declined;

        const DownloadContext download{u_.family, u_.package, cmd_, shell_, drive, u_.Options().stopDiscRepeats,
                                       u_.BootArea(), events_};
        const DownloadOutcome sent = DownloadImage(download);
        if (sent == DownloadOutcome::Failed) return RunOutcome::Failed;
        if (!AwaitRestart(drive)) return RunOutcome::Failed;
        drive::InquiryReply inquiry;
        if (!RefreshDriveLine(drive, inquiry)) return RunOutcome::Failed;
        if (sent == DownloadOutcome::CompletionFailed && !NewFirmwareTaken(drive, inquiry)) return RunOutcome::Failed;
        TellFlashedOutcome(drive, inquiry);
        return std::nullopt;
    }

    // Updated, or (some drives report their new revision only after the computer restarts)
    // flashed with its revision unchanged: the window says the same for both.
    void TellFlashedOutcome(std::uint8_t drive, const drive::InquiryReply& inquiry) {
        DriveOutcome outcome{drive, DriveResult::Updated};
        outcome.revision = inquiry.Revision();
        if (!package::RevisionIsTarget(outcome.revision, TargetText())) {
            outcome.result = DriveResult::RevisionUnchanged;
            outcome.expected = package::TargetVersionText(u_.package.Record().TargetVersion);
            anyUnchanged_ = true;
        }
        anyFlashed_ = true;
        events_.OnDriveOutcome(outcome);
    }

    void RefuseInUse(std::uint8_t drive, const std::string& reason) {
        anyInUse_ = true;
        ReportRefusal(events_, shell_, drive, Refusal::DriveInUse, messages::BoxOf(Message::DriveInUse, reason));
    }

    void Refuse(std::uint8_t drive, Refusal refusal, Message message) {
        ReportRefusal(events_, shell_, drive, refusal, messages::BoxOf(message));
    }

    // `failedCommand`: the command whose failure ends the step, if one did.
    void Fail(std::uint8_t drive, FailedStep step, Message message,
              const std::optional<drive::CommandOutcome>& failedCommand, std::string_view detail = {}) {
        ReportFailure(events_, shell_, drive, step, failedCommand, messages::BoxOf(message, detail));
    }

    bool CheckEditionLetter(std::uint8_t drive) {
        const std::uint8_t edition = u_.package.Record().EditionLetter;
        drive::ParameterBlock identityBlock;
        const bool blockRead =
            cmd_.ReadParameterBlock(drive, commandset::kParameterBlockLength, block::kIdentityBlock, identityBlock)
                .completed;
        if (edition != 0) {
            // Only a block just read in full from this drive is written back.
            if (blockRead) {
                identityBlock.SetEditionLetter(edition);
                // A drive that keeps its old letter is updated all the same.
                std::ignore = cmd_.WriteParameterBlock(drive, block::kIdentityBlock, identityBlock.Bytes());
            }
            return true;
        }
        drive::ParameterBlock again;
        if (cmd_.ReadParameterBlock(drive, commandset::kParameterBlockLength, block::kIdentityBlock, again)) {
            if (IsRefusedEditionLetter(again.EditionLetter())) {
                Refuse(drive, Refusal::EditionLetter, Message::EditionRefused);
                return false;
            }
        }
        return true;
    }

    // A failed INQUIRY keeps the revision read from an earlier drive.
    void ReadDriveRevision(std::uint8_t drive) {
        drive::InquiryReply inquiry;
        if (!cmd_.Inquiry(drive, commandset::kInquiryLength, inquiry)) return;
        const DriveRevision revision = RevisionOf(inquiry);
        u_.DriveSeriesLetter = revision.seriesLetter;
        u_.DriveVersionNumber = revision.versionNumber;
        u_.DriveVersionIsDecimal = revision.versionIsDecimal;
    }

    bool ConfirmVersion(std::uint8_t drive) {
        const std::optional<Message> asked = VersionQuestion(
            u_.package.Targets(), {u_.DriveSeriesLetter, u_.DriveVersionNumber, u_.DriveVersionIsDecimal});
        if (!asked || shell_.ShowMessage(messages::BoxOf(*asked)) != MessageAnswer::No) return true;
        DriveOutcome outcome{drive, DriveResult::Declined};
        outcome.question = messages::FormOf(*asked).question;
        events_.OnDriveOutcome(outcome);
        return false;
    }

    // Waits for the restarted drive: ten ticks, then TEST UNIT READY until the drive answers
    // anything but UNIT ATTENTION (a CHECK CONDITION of another kind ends the wait too: the
    // INQUIRY after it decides). UNIT ATTENTION is asked again at once, up to a count; the
    // whole sense byte 2 is compared, flags included. A command the drive did not answer (it
    // is still restarting, or off the bus) is asked again a tick later, so that the window
    // stays alive and a drive that vanished is not hammered. The whole wait is bounded, and
    // no single command is waited for past the bound.
    bool AwaitRestart(std::uint8_t drive) {
        using Clock = std::chrono::steady_clock;
        constexpr int kRestartTicks = 10;
        events_.OnPhase({drive, Phase::RestartWait});
        // Each tick is reported as it is counted (a countdown).
        shell_.WaitTicks(kRestartTicks,
                         [&](std::int32_t tick) { events_.OnRestartTick({drive, tick, kRestartTicks}); });
        const Clock::time_point deadline = Clock::now() + u_.Options().restartWaitBound;
        int unitAttentions = 0;
        for (;;) {
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (remaining <= std::chrono::milliseconds::zero()) {
                Fail(drive, FailedStep::RestartTimeout, Message::DriveDidNotComeBack, std::nullopt);
                return false;
            }
            const drive::CommandOutcome ready = [&] {
                const drive::CommandBoundLimit limit = t_.LimitCommandBound(remaining);
                return cmd_.TestUnitReady(drive);
            }();
            if (ready.Result() == drive::CommandResult::Good) break;
            if (ready.Result() == drive::CommandResult::TransportFailure) {
                shell_.WaitTicks(1);
                continue;
            }
            if (ready.sense.WholeKeyByte() != commandset::sense::kUnitAttention) break;
            if (++unitAttentions >= u_.Options().unitAttentionRepeats) {
                Fail(drive, FailedStep::StayedInUnitAttention, Message::DriveStayedInUnitAttention, ready);
                return false;
            }
        }
        return true;
    }

    bool RefreshDriveLine(std::uint8_t drive, drive::InquiryReply& inquiry) {
        events_.OnPhase({drive, Phase::Reidentification});
        if (const auto identified = cmd_.Inquiry(drive, commandset::kInquiryLength, inquiry); !identified) {
            Fail(drive, FailedStep::Reidentification, Message::FlashMayHaveFailed, identified);
            return false;
        }
        events_.OnDriveFlashed({drive, inquiry.ListText(), inquiry.Revision()});
        shell_.SetDriveLine(drive, inquiry.ListText());
        shell_.SelectDriveLine(drive);
        shell_.FocusDriveList();
        return true;
    }

    std::string TargetText() const { return package::TargetVersionText(u_.package.Record().TargetVersion); }

    // After a commit that failed: the drive took the new firmware when it now reports the
    // target version, every character of it.
    bool NewFirmwareTaken(std::uint8_t drive, const drive::InquiryReply& inquiry) {
        const bool taken = package::RevisionIsTarget(inquiry.Revision(), TargetText());
        if (!taken) Fail(drive, FailedStep::FirmwareNotTaken, Message::FirmwareNotTaken, std::nullopt, inquiry.Revision());
        return taken;
    }

    SleepHoldRelease sleepHold_;
    UpdateListeners runEvents_;
    Updater& u_;
    platform::Shell& shell_;
    drive::AspiTransport& t_;
    drive::DriveCommands& cmd_;
    UpdateListener& events_;
    bool anyUnchanged_ = false;
    bool anyFlashed_ = false;
    bool anyInUse_ = false;  // a drive was left as it was because something else held it
};

}  // namespace

void RunUpdate(Updater& updater) { UpdateRun(updater).Run(); }

}  // namespace update
