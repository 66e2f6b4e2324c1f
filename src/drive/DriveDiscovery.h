// The discovery sequence that runs while the main window is built: load the ASPI layer, list
// the drives, choose the default drive, ask for administrator rights, read its identity.
#pragma once

#include <functional>

#include "drive/AspiLayer.h"
#include "drive/AspiTransport.h"
#include "drive/DriveCommands.h"
#include "drive/Messages.h"
#include "drive/Replies.h"
#include "platform/Shell.h"

namespace drive {

enum class DiscoveryOutcome {
    IdentityRead,        // the default drive's identity reply has been read
    AspiUnavailable,     // the layer did not load; the window stays open
    NoDevice,            // no drive answers the vendor commands; the window stays open
    VendorUnsupported,   // the default drive's identity could not be read; the window stays open
    Quit,                // the user declined the administrator prompt; the program ends
};

// Runs the sequence. `layer` is an in-process ASPI layer or nullptr to load the library. On
// IdentityRead, `identity` holds the default drive's identity reply. On Quit the caller runs
// its QuitApplication.
// Told of each drive listed, with its INQUIRY reply, or nullptr when it did not answer.
using DriveFoundHandler = std::function<void(std::uint8_t index, const InquiryReply* reply)>;

DiscoveryOutcome RunDiscovery(AspiTransport& transport, DriveCommands& commands, platform::Shell& shell,
                              AspiLayer* layer, DriveIdentityReply& identity, const DriveFoundHandler& driveFound = {});

}  // namespace drive
