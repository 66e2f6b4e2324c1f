// The update behind the Update button: every matched drive in turn, from the end of the match
// list, with the edition and version checks, the download, the restart wait and the new
// identification; every run ends the program.
#pragma once

namespace update {

class Updater;

inline constexpr const char* kNothingMatched = "The device does not match with this FW !!! ";
inline constexpr const char* kEditionRefused = "FW does not match with device !!";
inline constexpr const char* kFamilyMismatch = "FW does not match with device or does not select proper update FW !!";
inline constexpr const char* kOlderQuestion = "The FW is older than previous one. Do you want to continue?";
inline constexpr const char* kSameQuestion = "The FW is the same as previous one. Do you want to continue?";
inline constexpr const char* kFlashMayHaveFailed = "Flash may error, please close this window and restart your system!";
inline constexpr const char* kUpdateSucceeded = "The device update has completed successfully.\nPlease re-boot your computer.";
inline constexpr const char* kDriveStayedInUnitAttention =
    "The drive did not become ready after the update (it kept reporting UNIT ATTENTION).\n"
    "Flash may error, please close this window and restart your system!";

// Edition letters of drives that this firmware must not go onto.
inline constexpr const char kRefusedEditionLetters[] = {'N', 'n', 'J', 'j', 'X', 'x', '-'};

void RunUpdate(Updater& updater);

}  // namespace update
