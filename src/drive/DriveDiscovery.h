// The discovery sequence that runs while the main window is built: load the ASPI layer, list
// the drives, choose the default drive, ask for administrator rights, read its identity.
#pragma once

#include <string>

#include "drive/AspiLayer.h"
#include "drive/AspiTransport.h"
#include "drive/DriveCommands.h"
#include "platform/Shell.h"

namespace drive {

enum class DiscoveryOutcome {
    IdentityRead,  // the default drive's identity reply is in the transfer buffer
    Ended,         // the preparation ends here; the window stays open
    Quit,          // the user declined the administrator prompt; the program ends
};

inline constexpr const char* kInitAspiFailed = "Initialize ASPI fail or No device is attached!";
inline constexpr const char* kAdministratorPrompt =
    "User is required to have Administrator rights in order to execute the firmware flash utility successfully.";
inline constexpr const char* kVendorCommandsUnsupported = "NOT support ORB vendor-unique command!";
// The list line of a drive that did not answer INQUIRY, so that list positions stay equal to
// drive table indices.
inline constexpr const char* kUnansweredDriveLine = "(drive not answering)";

// The drive's list text: INQUIRY bytes 8-35 (vendor, product, revision), ending at a zero.
std::string InquiryListText(const AspiTransport& transport);

// Runs the sequence. `layer` is an in-process ASPI layer or nullptr to load the library.
// On Quit the caller runs its QuitApplication.
DiscoveryOutcome RunDiscovery(AspiTransport& transport, DriveCommands& commands, platform::Shell& shell,
                              AspiLayer* layer);

}  // namespace drive
