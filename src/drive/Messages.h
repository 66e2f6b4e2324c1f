// What the drive layer says to the user, in one place: the texts of the boxes shown while the
// drives are found and the line of a drive that does not answer.
#pragma once

namespace drive {

inline constexpr const char* kInitAspiFailed = "Initialize ASPI fail or No device is attached!";
inline constexpr const char* kAdministratorPrompt =
    "User is required to have Administrator rights in order to execute the firmware flash utility successfully.";
inline constexpr const char* kVendorCommandsUnsupported = "NOT support ORB vendor-unique command!";
// The list line of a drive that did not answer INQUIRY, so that list positions stay equal to
// drive table indices.
inline constexpr const char* kUnansweredDriveLine = "(drive not answering)";

}  // namespace drive
