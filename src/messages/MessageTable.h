// Every box the program's logic shows, as a typed message, and the one table that gives each
// its text, caption, buttons, icon and question. The logic names a message; what the user reads
// is decided here, so that rewording a text changes no decision anywhere.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Shell.h"

namespace messages {

enum class Message {
    InitAspiFailed,
    AdministratorPrompt,
    VendorCommandsUnsupported,
    ModelNotSupported,
    FirmwareIncompatible,
    NothingMatched,
    GeometryRefused,  // detail: why the geometry does not fit
    EditionRefused,
    FamilyMismatch,
    OlderQuestion,
    SameQuestion,
    UpdateSucceeded,
    ChunkFailed,
    QuickChunkFailed,
    FinishFailed,
    BootReadFailed,
    CommitFailed,
    DiscDidNotStop,
    DriveDidNotComeBack,
    DriveStayedInUnitAttention,
    FlashMayHaveFailed,
    FirmwareNotTaken,  // detail: the revision the drive still reports
    BatteryTooLow,     // detail: the battery's charge in percent
    DriveInUse,        // detail: why the drive could not be taken ("mounted at /media/disc")
};

struct MessageForm {
    Message message;
    const char* key;  // a stable name for logs and tests
    const char* text;
    const char* caption;  // nullptr: the system's default caption
    platform::MessageButtons buttons;
    platform::MessageIcon icon;
    platform::Question question;
    // A message that carries a detail shows text + beforeDetail + detail + afterDetail; both
    // are nullptr for a message without one.
    const char* beforeDetail = nullptr;
    const char* afterDetail = nullptr;
};

// Every message, in the order of the enumeration.
std::span<const MessageForm> AllMessages();
const MessageForm& FormOf(Message message);

// The box of `message`; `detail` completes the messages that carry one (see the enumeration).
platform::MessageBox BoxOf(Message message, std::string_view detail = {});

// Which message a shown text is, for a driver of the real window that only sees the text.
std::optional<Message> MessageShowing(std::string_view text);

}  // namespace messages
