// What the program's windows say, in one place for every front end: the application's title,
// the main window's caption and control texts, and the caption of a box that has none.
#pragma once

#include <string>
#include <string_view>

#include "platform/Captions.h"

namespace app {

// The name the desktop shows for the program, the title of the exception display, and the
// title of the top-level window the single-instance guard looks for.
inline constexpr const char* kApplicationTitle = "ORB Mavrek";

inline constexpr const char* kMainCaption = " Tolvane v2.9";
inline constexpr const char* kVersionLabel = "Update F/W to ";
inline constexpr const char* kNoDeviceText = "Can't recognize device!";
inline constexpr const char* kUpdateButton = "Update";
inline constexpr const char* kExitButton = "Exit";

// The box of a window start that cannot make sure it is the only copy running.
inline std::string NoGuardText(std::string_view reason) {
    return "Mavrek cannot make sure that it is the only copy running (" + std::string(reason) +
           "). No drive has been touched.";
}

// The caption the system gives a message box that has none of its own.
inline constexpr const char* kDefaultMessageCaption = platform::kDefaultMessageCaption;

}  // namespace app
