/*
 * Each Message maps to one MessageForm row in a constexpr table indexed by the enumeration. Small
 * builders fix caption, buttons and icon for each kind of box, so a row names only its message,
 * key and text. BoxOf looks a row up by index and splices any detail into its text. MessageShowing
 * runs the other way, scanning rows in table order to recognise a text already shown.
 */
#include "messages/MessageTable.h"

#include <array>

#include "messages/Texts.h"
#include "platform/Captions.h"

namespace messages {

namespace {

using platform::MessageButtons;
using platform::MessageIcon;
using platform::Question;

// An error box: no caption of its own, OK, no icon.
constexpr MessageForm Error(Message message, const char* key, const char* text) {
    // The nullptr caption makes BoxOf leave the box's caption unset.
    return {message, key, text, nullptr, MessageButtons::Ok, MessageIcon::None, Question::None};
}
// A note from the program: its caption, OK, the information icon.
constexpr MessageForm Information(Message message, const char* key, const char* text) {
    return {message, key, text, platform::kQuestionCaption, MessageButtons::Ok, MessageIcon::Information, Question::None};
}
// A yes/no box with the program's caption; the Question value is copied into the box unchanged.
constexpr MessageForm Asking(Message message, const char* key, const char* text, Question question) {
    return {message, key, text, platform::kQuestionCaption, MessageButtons::YesNo, MessageIcon::Information, question};
}
// An error box whose text carries a detail between `before` and `after`.
constexpr MessageForm ErrorWithDetail(Message message, const char* key, const char* text, const char* before,
                                      const char* after) {
    // TextOf and MessageShowing test only afterDetail, so `after` must be non-null for a detail
    // row; an empty `before` ("") is allowed, as the last three rows use.
    MessageForm form = Error(message, key, text);
    form.beforeDetail = before;
    form.afterDetail = after;
    return form;
}

// Row i must describe enumerator i, because FormOf indexes this array directly; the assertions
// below reject a reordering or a gap at compile time.
constexpr std::array kForms{
    Error(Message::InitAspiFailed, "init-aspi-failed", kInitAspiFailed),
    Asking(Message::AdministratorPrompt, "administrator-prompt", kAdministratorPrompt, Question::AdministratorRights),
    Error(Message::VendorCommandsUnsupported, "vendor-commands-unsupported", kVendorCommandsUnsupported),
    Error(Message::ModelNotSupported, "model-not-supported", kModelNotSupported),
    Error(Message::FirmwareIncompatible, "firmware-incompatible", kFirmwareIncompatible),
    Error(Message::NothingMatched, "nothing-matched", kNothingMatched),
    ErrorWithDetail(Message::GeometryRefused, "geometry-refused", kGeometryRefused, "\n(", ")"),
    Information(Message::EditionRefused, "edition-refused", kEditionRefused),
    Information(Message::FamilyMismatch, "family-mismatch", kFamilyMismatch),
    Asking(Message::OlderQuestion, "older-question", kOlderQuestion, Question::OlderVersion),
    Asking(Message::SameQuestion, "same-question", kSameQuestion, Question::SameVersion),
    Information(Message::UpdateSucceeded, "update-succeeded", kUpdateSucceeded),
    Error(Message::ChunkFailed, "chunk-failed", kChunkFailed),
    Error(Message::QuickChunkFailed, "quick-chunk-failed", kQuickChunkFailed),
    Error(Message::FinishFailed, "finish-failed", kFinishFailed),
    Error(Message::BootReadFailed, "boot-read-failed", kBootReadFailed),
    Error(Message::CommitFailed, "commit-failed", kCommitFailed),
    Error(Message::DiscDidNotStop, "disc-did-not-stop", kDiscDidNotStop),
    Error(Message::DriveDidNotComeBack, "drive-did-not-come-back", kDriveDidNotComeBack),
    Error(Message::DriveStayedInUnitAttention, "drive-stayed-in-unit-attention", kDriveStayedInUnitAttention),
    Error(Message::FlashMayHaveFailed, "flash-may-have-failed", kFlashMayHaveFailed),
    ErrorWithDetail(Message::FirmwareNotTaken, "firmware-not-taken", kFirmwareNotTakenBefore, "",
                    kFirmwareNotTakenAfter),
    ErrorWithDetail(Message::BatteryTooLow, "battery-too-low", kBatteryTooLowBefore, "", kBatteryTooLowAfter),
    ErrorWithDetail(Message::DriveInUse, "drive-in-use", kDriveInUseBefore, "", kDriveInUseAfter),
};

// True when every row's message equals its position, e.g. row 6 is GeometryRefused, value 6.
constexpr bool InEnumerationOrder() {
    for (std::size_t i = 0; i < kForms.size(); ++i) {
        if (static_cast<std::size_t>(kForms[i].message) != i) return false;
    }
    return true;
}
static_assert(InEnumerationOrder(), "FormOf indexes the table by the enumeration");
// With the order check, this ties the row count to the last enumerator: DriveInUse has value 23,
// so there must be 24 rows.
static_assert(kForms.size() == static_cast<std::size_t>(Message::DriveInUse) + 1, "a message without a form");

// Plain rows ignore `detail`. For BatteryTooLow with detail "12", the text is kBatteryTooLowBefore
// + "" + "12" + kBatteryTooLowAfter, which reads "...at 12%, too low...".
std::string TextOf(const MessageForm& form, std::string_view detail) {
    if (form.afterDetail == nullptr) return form.text;
    return std::string(form.text) + form.beforeDetail + std::string(detail) + form.afterDetail;
}

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const MessageForm> AllMessages() { return kForms; }

// There is no bounds check; the static assertions give every enumerator up to DriveInUse its row.
const MessageForm& FormOf(Message message) { return kForms[static_cast<std::size_t>(message)]; }

platform::MessageBox BoxOf(Message message, std::string_view detail) {
    const MessageForm& form = FormOf(message);
    platform::MessageBox box{TextOf(form, detail), std::nullopt, form.buttons, form.icon, form.question};
    // The caption is filled only from a non-null form caption, so Error boxes keep the nullopt set
    // just above.
    if (form.caption != nullptr) box.caption = form.caption;
    return box;
}

// Plain rows match by exact equality. Detail rows match by their fixed prefix (text +
// beforeDetail) and suffix (afterDetail), whatever lies between. The first matching row in table
// order wins, and nullopt means no row matched.
std::optional<Message> MessageShowing(std::string_view text) {
    for (const MessageForm& form : kForms) {
        const bool shown = form.afterDetail == nullptr
                               ? text == form.text
                               : text.starts_with(std::string(form.text) + form.beforeDetail) &&
                                     text.ends_with(form.afterDetail);
        if (shown) return form.message;
    }
    return std::nullopt;
}

}  // namespace messages
