// The exact texts of the program's message boxes. Only MessageTable.cpp builds boxes from
// them; tests name them to check what a box said.
#pragma once

namespace messages {

// Finding the drives.
inline constexpr const char* kInitAspiFailed = "Initialize ASPI fail or No device is attached!";
inline constexpr const char* kAdministratorPrompt =
    "User is required to have Administrator rights in order to execute the firmware flash utility successfully.";
inline constexpr const char* kVendorCommandsUnsupported = "NOT support ORB vendor-unique command!";

// Choosing the model family.
inline constexpr const char* kModelNotSupported = "Mavrek doesn't support this model.";
inline constexpr const char* kFirmwareIncompatible = "The FW is incompatible, please contact your vendor!";

// The update sequence.
inline constexpr const char* kNothingMatched = "The device does not match with this FW !!! ";
inline constexpr const char* kEditionRefused = "FW does not match with device !!";
inline constexpr const char* kFamilyMismatch = "FW does not match with device or does not select proper update FW !!";
inline constexpr const char* kOlderQuestion = "The FW is older than previous one. Do you want to continue?";
inline constexpr const char* kSameQuestion = "The FW is the same as previous one. Do you want to continue?";
inline constexpr const char* kFlashMayHaveFailed = "Flash may error, please close this window and restart your system!";
inline constexpr const char* kUpdateSucceeded = "The device update has completed successfully.\nPlease re-boot your computer.";
inline constexpr const char* kDriveDidNotComeBack =
    "The drive did not come back within 5 minutes after the update.\n"
    "Flash may error, please close this window and restart your system!";
inline constexpr const char* kDriveStayedInUnitAttention =
    "The drive did not become ready after the update (it kept reporting UNIT ATTENTION).\n"
    "Flash may error, please close this window and restart your system!";
// A drive whose commit failed and that still reports another version after its restart; the
// revision goes between the two parts.
inline constexpr const char* kFirmwareNotTakenBefore = "The drive still reports firmware ";
inline constexpr const char* kFirmwareNotTakenAfter =
    ": the new firmware was not taken.\nPlease close this window and restart your system, then try again.";

// Update pressed on a battery too low for a flash; the charge goes between the two parts.
inline constexpr const char* kBatteryTooLowBefore = "The battery is at ";
inline constexpr const char* kBatteryTooLowAfter =
    "%, too low to update drive firmware safely: a flash cut off halfway can leave a drive unusable.\n"
    "Connect the charger, then start Mavrek again. No firmware has been sent to the drives.";

// A drive another program holds (or whose disc is mounted) when its update would begin; the
// reason goes between the two texts. The other drives are updated all the same.
inline constexpr const char* kDriveInUseBefore = "The drive is in use: ";
inline constexpr const char* kDriveInUseAfter =
    ".\nClose the program that uses it (or unmount the disc), then start Mavrek again. "
    "No firmware has been sent to this drive.";

// The download procedures.
inline constexpr const char* kChunkFailed = "Error 911!\nPlease contact your vendor!";
inline constexpr const char* kQuickChunkFailed = "Error 241!\nPlease contact your vendor!";
inline constexpr const char* kFinishFailed = "Flash FW fail !\nPlease contact your vendor!";
inline constexpr const char* kBootReadFailed = "Error 896!\nPlease contact your vendor!";
inline constexpr const char* kCommitFailed = "Error 972!!!\nPlease contact your vendor immediately!";
// The reason the geometry was refused follows, in parentheses on a line of its own.
inline constexpr const char* kGeometryRefused =
    "The firmware in this program does not fit the flash layout of this drive model.\n"
    "No firmware has been sent to the drive. Please contact your vendor!";
inline constexpr const char* kDiscDidNotStop =
    "The drive did not stop its disc, so no firmware has been sent to it.\n"
    "Please remove the disc and try again.";

}  // namespace messages
