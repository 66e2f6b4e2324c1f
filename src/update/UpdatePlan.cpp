#include "update/UpdatePlan.h"

#include "messages/MessageTable.h"
#include "package/TargetValues.h"
#include "update/DownloadImage.h"
#include "update/UpdateSequence.h"
#include "update/Updater.h"
#include "update/VersionQuestion.h"

namespace update {

namespace {

using messages::Message;

class CheckRun {
public:
    CheckRun(Updater& u, const PlanAnswers& answers) : u_(u), answers_(answers) {}

    CheckEnded Run() {
        const std::optional<PlanRefusal> runRefusal = RunRefusal();
        // The update takes its drives from the end of the match list.
        bool stopped = false;  // the update would end at a drive before the next one
        for (int i = u_.matches.MatchCount - 1; i >= 0; --i) {
            const std::uint8_t drive = u_.matches.Entries[i];
            DrivePlan plan = Begin(drive);
            if (runRefusal) {
                Refuse(plan, *runRefusal);
            } else {
                Decide(plan);
            }
            plan.reached = !stopped && !runRefusal;
            if (plan.reached && !GoesOn(plan)) stopped = true;
            plans_[drive] = plan;
        }
        CheckEnded ended;
        for (std::uint8_t drive = 0; drive < u_.transport.DriveCount; ++drive) {
            DrivePlan plan = plans_[drive] ? *plans_[drive] : NotMatched(drive);
            if (plan.decision == PlanDecision::Update && plan.reached) ++ended.wouldUpdate;
            u_.events.OnDrivePlan(plan);
        }
        u_.events.OnCheckEnded(ended);
        return ended;
    }

private:
    // What the update refuses before it touches any drive: a geometry it cannot download, or a
    // battery too low for a flash. Tells the power found.
    std::optional<PlanRefusal> RunRefusal() {
        PowerChecked power;
        if (u_.Options().readPower) {
            const power::PowerState state = u_.Options().readPower();
            power = {true, state.onBattery, state.batteryPercent, !power::MayFlash(state)};
        }
        u_.events.OnPowerChecked(power);
        if (u_.matches.MatchCount == 0) return std::nullopt;
        if (const auto geometry = CheckGeometry(u_.family, u_.package); !geometry) {
            geometryReason_ = messages::BoxOf(Message::GeometryRefused, geometry.reason()).text;
            return PlanRefusal::Geometry;
        }
        if (power.refuses) {
            batteryReason_ = messages::BoxOf(Message::BatteryTooLow, std::to_string(*power.batteryPercent)).text;
            return PlanRefusal::BatteryTooLow;
        }
        return std::nullopt;
    }

    // After an update, or a drive left alone because something else held it, the update goes
    // on to the next drive; after anything else it ends.
    static bool GoesOn(const DrivePlan& plan) {
        return plan.decision == PlanDecision::Update || plan.decision == PlanDecision::InUse;
    }

    DrivePlan Begin(std::uint8_t drive) const {
        const DriveUpdateBegins found = u_.FoundDrive(drive);
        DrivePlan plan;
        plan.drive = drive;
        plan.adapter = found.adapter;
        plan.target = found.target;
        plan.identification = found.identification;
        plan.revision = found.revisionBefore;
        plan.identityWriteBack = u_.WouldWriteIdentity(drive);
        return plan;
    }

    DrivePlan NotMatched(std::uint8_t drive) const {
        DrivePlan plan = Begin(drive);
        plan.decision = PlanDecision::NoFit;
        plan.noFit = u_.NoFitReason(drive);
        return plan;
    }

    void Refuse(DrivePlan& plan, PlanRefusal refusal) const {
        plan.decision = PlanDecision::Refused;
        plan.refusal = refusal;
        switch (refusal) {
            case PlanRefusal::EditionLetter: plan.reason = messages::BoxOf(Message::EditionRefused).text; break;
            case PlanRefusal::FamilyMismatch: plan.reason = messages::BoxOf(Message::FamilyMismatch).text; break;
            case PlanRefusal::Geometry: plan.reason = geometryReason_; break;
            case PlanRefusal::BatteryTooLow: plan.reason = batteryReason_; break;
        }
    }

    // The update's checks of one drive, in its order, with reads only.
    void Decide(DrivePlan& plan) {
        const auto drive = static_cast<std::uint8_t>(plan.drive);
        if (const auto& inUse = u_.InUseAtStartup(drive)) {
            plan.decision = PlanDecision::InUse;
            plan.reason = *inUse;
            return;
        }
        // Taken and given back at once: the reads below are sent while it is held.
        const DriveClaim claim(u_.transport, drive);
        if (!claim.Taken()) {
            plan.decision = PlanDecision::InUse;
            plan.reason = claim.Taken().reason();
            return;
        }
        drive::ParameterBlock identityBlock;
        const bool blockRead =
            u_.commands
                .ReadParameterBlock(drive, commandset::kParameterBlockLength, commandset::block::kIdentityBlock,
                                    identityBlock)
                .completed;
        const std::uint8_t edition = u_.package.Record().EditionLetter;
        if (edition != 0) {
            if (blockRead) plan.editionLetter = static_cast<char>(edition);
        } else if (blockRead && IsRefusedEditionLetter(identityBlock.EditionLetter())) {
            Refuse(plan, PlanRefusal::EditionLetter);
            return;
        }
        ReadRevision(drive);
        if (u_.family.FamilyLetter != u_.package.Targets().ModelLetter) {
            Refuse(plan, PlanRefusal::FamilyMismatch);
            return;
        }
        plan.from = revisionText_;
        plan.to = package::TargetVersionText(u_.package.Record().TargetVersion);
        plan.decision = PlanDecision::Update;
        const std::optional<Message> asked = VersionQuestion(u_.package.Targets(), revision_);
        if (asked == Message::SameQuestion) {
            plan.allowedByFlag = answers_.allowReinstall;
            if (!answers_.allowReinstall) plan.decision = PlanDecision::SameRelease;
        } else if (asked == Message::OlderQuestion) {
            plan.allowedByFlag = answers_.allowOlder;
            if (!answers_.allowOlder) plan.decision = PlanDecision::NewerRelease;
        }
    }

    // As the update reads it: a drive that does not answer INQUIRY keeps the revision of the
    // drive before it.
    void ReadRevision(std::uint8_t drive) {
        drive::InquiryReply inquiry;
        if (!u_.commands.Inquiry(drive, commandset::kInquiryLength, inquiry)) return;
        revision_ = RevisionOf(inquiry);
        revisionText_ = inquiry.Revision();
    }

    Updater& u_;
    PlanAnswers answers_;
    std::array<std::optional<DrivePlan>, drive::kMaxDrives> plans_{};
    DriveRevision revision_{u_.DriveSeriesLetter, u_.DriveVersionNumber, u_.DriveVersionIsDecimal};
    std::string revisionText_{};
    std::string geometryReason_{};
    std::string batteryReason_{};
};

}  // namespace

CheckEnded PlanUpdate(Updater& updater, const PlanAnswers& answers) { return CheckRun(updater, answers).Run(); }

}  // namespace update
