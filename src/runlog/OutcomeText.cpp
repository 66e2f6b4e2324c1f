/*
 * Builds the record's fixed wording for drive outcomes and for a check's report: a drive whose
 * revision did not change, a declined question, the plan for one drive, the drive's label and the
 * power found. All text that comes from a drive, or from a message that may hold drive bytes, goes
 * through PrintableText, so each result is one plain line.
 */
#include "runlog/OutcomeText.h"

#include "messages/MessageTable.h"
#include "runlog/LogText.h"

namespace runlog {

std::string RevisionUnchangedLine(const update::DriveOutcome& outcome) {
    // The window shows what it always shows (some drives report their new revision only after
    // the computer restarts), but the record tells that the drive did not yet.
    return "flashed, revision unchanged (" + PrintableText(outcome.revision) + ", expected " +
           PrintableText(outcome.expected) + "); restart the computer and check";
}

std::string DeclinedLine(platform::Question question) {
    // Only the same-version and older-version questions are worded from the message table's own
    // question; every other question falls through to the generic line below.
    switch (question) {
        case platform::Question::SameVersion: return OneLine(messages::FormOf(messages::Message::SameQuestion).text) + " -> No";
        case platform::Question::OlderVersion: return OneLine(messages::FormOf(messages::Message::OlderQuestion).text) + " -> No";
        case platform::Question::AdministratorRights:
        case platform::Question::None: break;
    }
    return "declined -> No";
}

using update::NoFit;
using update::PlanDecision;

namespace {

std::string NoFitText(NoFit noFit) {
    switch (noFit) {
        case NoFit::NotLooked: return "not looked at: the matching stopped at an earlier drive";
        case NoFit::IdentityUnanswered: return "it does not answer the identity command";
        case NoFit::OtherModel: return "it is another model";
        case NoFit::BlockUnread: return "its identity block cannot be read";
        case NoFit::ImageModeUnknown: return "the release names no image this drive could take";
        case NoFit::OtherIdentity: return "its OEM identity differs from the firmware's";
    }
    // Reached only for a value outside the listed enumerators.
    return "it does not fit";
}

// A reason shown on one line: a box's text may hold line breaks.
std::string ReasonText(const std::string& text) { return PrintableText(OneLine(text)); }

}  // namespace

std::string PlanLine(const update::DrivePlan& plan) {
    std::string text;
    // Example: Update from "UB10" to "UB12" with allowedByFlag gives "would update UB10 -> UB12
    // (allowed by the flag given)".
    switch (plan.decision) {
        case PlanDecision::Update:
            text = "would update " + PrintableText(plan.from) + " -> " + PrintableText(plan.to);
            if (plan.allowedByFlag) text += " (allowed by the flag given)";
            break;
        case PlanDecision::SameRelease:
            text = "already has " + PrintableText(plan.to) + ": not updated without --allow-reinstall";
            break;
        case PlanDecision::NewerRelease:
            text = "has a newer release (" + PrintableText(plan.from) + " than " +
                   PrintableText(plan.to) + "): not updated without --allow-older";
            break;
        case PlanDecision::Refused:
            text = std::string("would be refused (") + update::PlanRefusalKey(plan.refusal) + "): " + ReasonText(plan.reason);
            break;
        case PlanDecision::NoFit: text = "not updated: " + NoFitText(plan.noFit); break;
        case PlanDecision::InUse: text = "in use (" + ReasonText(plan.reason) + "): nothing would be sent to it"; break;
    }
    // NoFit drives never matched, so the "never reach" remark would not apply to them. A refused
    // plan already says it would be refused, so it gets no such remark either.
    const bool matched = plan.decision != PlanDecision::NoFit;
    if (matched && !plan.reached && plan.decision != PlanDecision::Refused) {
        text += "; but the update would end at an earlier drive and never reach this one";
    }
    // The identity write-back and edition letter remarks are added for any decision, after the
    // reach remark.
    if (plan.identityWriteBack) text += "; start-up would write the firmware's OEM identity into it";
    // A zero edition letter means there is none, and nothing is added.
    if (plan.editionLetter != 0) {
        text += "; the edition letter " + PrintableText(std::string(1, plan.editionLetter)) + " would be written first";
    }
    return text;
}

// Example: drive 2 at adapter 1, target 3, identified as "X" gives "drive 2 (1:3 X)".
std::string DriveLabel(const update::DrivePlan& plan) {
    return "drive " + std::to_string(plan.drive) + " (" + std::to_string(plan.adapter) + ":" +
           std::to_string(plan.target) + " " + PrintableText(plan.identification) + ")";
}

std::string PowerLine(const update::PowerChecked& power) {
    // Without a power reading, nothing more is said: not the battery, and not whether the rule
    // refuses.
    if (!power.read) return "power: not checked (--ignore-power)";
    std::string text = power.onBattery ? "power: on battery" : "power: on mains power or without a battery";
    // The charge is named only when a percentage was read: "power: on battery, 40% charged; the
    // update may go".
    if (power.batteryPercent) text += ", " + std::to_string(*power.batteryPercent) + "% charged";
    return text + (power.refuses ? "; too low: the update would be refused" : "; the update may go");
}

}  // namespace runlog
