// The drive list's line of a drive that does not answer INQUIRY, so that list positions stay
// equal to drive table indices. (The boxes' texts: messages/.)
#pragma once

namespace drive {

inline constexpr const char* kUnansweredDriveLine = "(drive not answering)";

}  // namespace drive
