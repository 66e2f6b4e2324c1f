// The captions of message boxes that the logic and every front end share. Kept apart from
// Shell.h so that a front end's texts can name them without the Shell's types.
#pragma once

namespace platform {

inline constexpr const char* kQuestionCaption = "Tolvane";
// The caption the system gives a message box that has none of its own.
inline constexpr const char* kDefaultMessageCaption = "Error";

}  // namespace platform
