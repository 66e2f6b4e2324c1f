// What the program's logic asks of its window. The logic never includes a toolkit: the main
// window implements this interface, and tests implement it with a scripted fake.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Captions.h"

namespace platform {

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Information };
enum class MessageAnswer { Ok, Yes, No };
// What a Yes/No box asks, so that a front end that answers for the user (the terminal) decides
// by the question, never by its text.
enum class Question { None, AdministratorRights, SameVersion, OlderVersion };

// One message box. A box without a caption of its own shows the system's default caption.
struct MessageBox {
    std::string text;
    std::optional<std::string> caption;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    Question question = Question::None;  // set on every Yes/No box the logic shows
};

// Message boxes shared by the logic (their captions: platform/Captions.h).


inline MessageBox ErrorBox(std::string_view text) {
    return {std::string(text), std::nullopt, MessageButtons::Ok, MessageIcon::None};
}
inline MessageBox InformationBox(std::string_view text) {
    return {std::string(text), kQuestionCaption, MessageButtons::Ok, MessageIcon::Information};
}
inline MessageBox QuestionBox(std::string_view text) {
    return {std::string(text), kQuestionCaption, MessageButtons::YesNo, MessageIcon::Information};
}
inline MessageBox QuestionBox(Question question, std::string_view text) {
    return {std::string(text), kQuestionCaption, MessageButtons::YesNo, MessageIcon::Information, question};
}

// Hears the number of a tick a wait has just counted.
using TickReport = std::function<void(std::int32_t tick)>;

class Shell {
public:
    virtual ~Shell() = default;

    // Shows a modal message box and returns the button pressed.
    virtual MessageAnswer ShowMessage(const MessageBox& box) = 0;

    // Lets the application handle the window's pending messages once.
    virtual void ProcessMessages() = 0;

    // Waits for `ticks` ticks of the window's timer while messages are handled; 0 or less
    // returns at once without handling any. `eachTick`, when given, hears each tick counted
    // (1, 2, ... ticks) while the wait goes on, so that a countdown can be shown.
    virtual void WaitTicks(std::int32_t ticks, const TickReport& eachTick = {}) = 0;

    // The progress bar.
    virtual void PrepareProgress() = 0;  // range 0 to 60, position unchanged
    virtual void SetProgressPosition(int position) = 0;

    // The drive list: one line per drive, positions equal to drive table indices.
    virtual void AddDriveLine(std::string_view text) = 0;
    virtual void SetDriveLine(int index, std::string_view text) = 0;
    virtual void SelectDriveLine(int index) = 0;  // does not run the list's change handler
    virtual int SelectedDriveLine() const = 0;    // -1 when nothing is selected
    virtual void FocusDriveList() = 0;
    virtual void SetDriveListVisible(bool visible) = 0;

    // The panel with the Update and Exit buttons, which covers "Can't recognize device!".
    virtual void SetControlsVisible(bool visible) = 0;
    virtual void SetUpdateEnabled(bool enabled) = 0;
    virtual void SetExitEnabled(bool enabled) = 0;

    // The window's system menu (and with it the close and minimize boxes).
    virtual void HideSystemMenu() = 0;
    virtual void ShowSystemMenu() = 0;

    // Requests the main window's close; its close handler ends the program.
    virtual void RequestWindowClose() = 0;

    // Asks the application to end: the message loop stops at its next turn, exit code 0.
    virtual void RequestQuit() = 0;
};

}  // namespace platform
