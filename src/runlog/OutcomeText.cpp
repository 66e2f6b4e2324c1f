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
    switch (question) {
        case platform::Question::SameVersion: return OneLine(messages::FormOf(messages::Message::SameQuestion).text) + " -> No";
        case platform::Question::OlderVersion: return OneLine(messages::FormOf(messages::Message::OlderQuestion).text) + " -> No";
        case platform::Question::AdministratorRights:
        case platform::Question::None: break;
    }
    return "declined -> No";
}

}  // namespace runlog
