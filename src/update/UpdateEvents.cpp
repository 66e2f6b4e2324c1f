/*
 * Maps each typed event value to a text. PhaseName gives the readable phase name, and the *Key
 * functions give the lower-case, hyphen-joined keys meant for machine-read output. GoesOn decides
 * from a drive's outcome whether the run continues to the next drive. Each switch ends with a
 * fallback return, used only for a value outside the listed enumerators, such as one cast from an
 * integer.
 */
#include "update/UpdateEvents.h"

namespace update {

// Names are for people and may differ from the keys: Reidentification reads "re-identification"
// here but "reidentification" as a key.
const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::Checks: return "checks";
        case Phase::BootAreaRead: return "boot-area read";
        case Phase::Chunks: return "chunks";
        case Phase::Commit: return "commit";
        case Phase::Finish: return "finish";
        case Phase::RestartWait: return "restart wait";
        case Phase::Reidentification: return "re-identification";
    }
    // Reached only by a value that is not one of the enumerators.
    return "unknown phase";
}

// Keys must stay as they are, since machine-read output is matched on them; a renamed enumerator
// keeps its key.
const char* PhaseKey(Phase phase) {
    switch (phase) {
        case Phase::Checks: return "checks";
        case Phase::BootAreaRead: return "boot-area-read";
        case Phase::Chunks: return "chunks";
        case Phase::Commit: return "commit";
        case Phase::Finish: return "finish";
        case Phase::RestartWait: return "restart-wait";
        case Phase::Reidentification: return "reidentification";
    }
    return "unknown";
}

// Ready is the only preparation key that does not stand for a stop or a missing capability.
const char* PreparationKey(Preparation preparation) {
    switch (preparation) {
        case Preparation::Ready: return "ready";
        case Preparation::AspiUnavailable: return "aspi-unavailable";
        case Preparation::NoDevice: return "no-device";
        case Preparation::AdministratorDeclined: return "administrator-declined";
        case Preparation::VendorCommandsUnsupported: return "vendor-commands-unsupported";
        case Preparation::ModelUnsupported: return "model-unsupported";
        case Preparation::FirmwareIncompatible: return "firmware-incompatible";
    }
    return "unknown";
}

const char* ResultKey(DriveResult result) {
    switch (result) {
        case DriveResult::Updated: return "updated";
        case DriveResult::RevisionUnchanged: return "revision-unchanged";
        case DriveResult::Declined: return "declined";
        case DriveResult::Refused: return "refused";
        case DriveResult::Failed: return "failed";
        case DriveResult::Interrupted: return "interrupted";
    }
    return "unknown";
}

// Only two results always go on; of the refusals only DriveInUse does. A Geometry refusal, for
// example, returns false and ends the run.
bool GoesOn(const DriveOutcome& outcome) {
    switch (outcome.result) {
        case DriveResult::Updated:
        case DriveResult::RevisionUnchanged: return true;
        // A drive held by something else was sent nothing, so the run can move on without it.
        case DriveResult::Refused: return outcome.refusal == Refusal::DriveInUse;
        case DriveResult::Declined:
        case DriveResult::Failed:
        case DriveResult::Interrupted: return false;
    }
    // A value outside the enumerators ends the run rather than continuing.
    return false;
}

// The first three keys are the same as those of the matching PlanRefusal values, so a check's
// refusal and an update's read alike.
const char* RefusalKey(Refusal refusal) {
    switch (refusal) {
        case Refusal::EditionLetter: return "edition-letter";
        case Refusal::FamilyMismatch: return "family-mismatch";
        case Refusal::Geometry: return "geometry";
        case Refusal::DiscDidNotStop: return "disc-did-not-stop";
        case Refusal::DriveInUse: return "drive-in-use";
    }
    return "unknown";
}

// One key per FailedStep, recorded with a failed outcome next to the command's CDB and sense.
const char* StepKey(FailedStep step) {
    switch (step) {
        case FailedStep::Chunk: return "chunk";
        case FailedStep::QuickChunk: return "quick-chunk";
        case FailedStep::Finish: return "finish";
        case FailedStep::BootRead: return "boot-read";
        case FailedStep::BootWrite: return "boot-write";
        case FailedStep::Commit: return "commit";
        case FailedStep::RestartTimeout: return "restart-timeout";
        case FailedStep::StayedInUnitAttention: return "stayed-in-unit-attention";
        case FailedStep::Reidentification: return "reidentification";
        case FailedStep::FirmwareNotTaken: return "firmware-not-taken";
    }
    return "unknown";
}

// BatteryTooLow has its own key because it ends the run before any drive is touched.
const char* RunOutcomeKey(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Updated: return "updated";
        case RunOutcome::RevisionUnchanged: return "revision-unchanged";
        case RunOutcome::NothingMatched: return "nothing-matched";
        case RunOutcome::Declined: return "declined";
        case RunOutcome::Refused: return "refused";
        case RunOutcome::Failed: return "failed";
        case RunOutcome::BatteryTooLow: return "battery-too-low";
    }
    return "unknown";
}

// Question::None is the default carried by outcomes that are not Declined.
const char* QuestionKey(platform::Question question) {
    switch (question) {
        case platform::Question::None: return "none";
        case platform::Question::AdministratorRights: return "administrator-rights";
        case platform::Question::SameVersion: return "same-version";
        case platform::Question::OlderVersion: return "older-version";
    }
    return "unknown";
}

// A plan's decision key; InUse means the update would send the drive nothing.
const char* PlanDecisionKey(PlanDecision decision) {
    switch (decision) {
        case PlanDecision::Update: return "update";
        case PlanDecision::SameRelease: return "same-release";
        case PlanDecision::NewerRelease: return "newer-release";
        case PlanDecision::Refused: return "refused";
        case PlanDecision::NoFit: return "no-fit";
        case PlanDecision::InUse: return "in-use";
    }
    return "unknown";
}

// BatteryTooLow appears here as a plan refusal but only as a run outcome in the update.
const char* PlanRefusalKey(PlanRefusal refusal) {
    switch (refusal) {
        case PlanRefusal::EditionLetter: return "edition-letter";
        case PlanRefusal::FamilyMismatch: return "family-mismatch";
        case PlanRefusal::Geometry: return "geometry";
        case PlanRefusal::BatteryTooLow: return "battery-too-low";
    }
    return "unknown";
}

// Two keys do not follow the enumerator names: NotLooked is "not-looked-at" and BlockUnread is
// "identity-block-unread".
const char* NoFitKey(NoFit noFit) {
    switch (noFit) {
        case NoFit::NotLooked: return "not-looked-at";
        case NoFit::IdentityUnanswered: return "identity-unanswered";
        case NoFit::OtherModel: return "other-model";
        case NoFit::BlockUnread: return "identity-block-unread";
        case NoFit::ImageModeUnknown: return "image-mode-unknown";
        case NoFit::OtherIdentity: return "other-identity";
    }
    // Reached only by a value outside the NoFit enumerators.
    return "unknown";
}

}  // namespace update
