// The discovery that runs while the main window is built, in two steps with the administrator
// question between them: load the ASPI layer, list the drives and find the default one; then
// read the default drive's identity. Each step says what it found; the caller shows the window's
// state and the boxes for it, and asks the question.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drive/AspiLayer.h"
#include "drive/AspiTransport.h"
#include "drive/DriveCommands.h"
#include "drive/Replies.h"

namespace drive {

enum class ListingResult {
    LayerNotLoaded,  // InitAspi failed: no library, no adapter, no device answering at all
    NoDevice,        // no drive answers the vendor commands (or there is no CD/DVD drive)
    DrivesListed,    // at least one drive answers them; the last in table order is the default
};

struct DriveListing {
    ListingResult result = ListingResult::LayerNotLoaded;
    // LayerNotLoaded: why the library could not be loaded; empty when it loaded (or was in
    // process) and then found no adapter or device answering.
    std::string layerError{};
    // One per drive table entry, in table order: its INQUIRY reply, or none when it did not answer.
    std::vector<std::optional<InquiryReply>> drives{};
    std::uint8_t defaultDrive = 0;  // DrivesListed: the default drive's table index
};

// Told of each drive as it is listed, right after its INQUIRY, with the reply or nullptr when it
// did not answer: the caller fills its drive list there, before the next drive is asked.
using DriveFoundHandler = std::function<void(std::uint8_t index, const InquiryReply* reply)>;

// Loads the layer (`layer`: an in-process one, or nullptr to load the library), asks every drive
// for INQUIRY and then for its vendor information. Shows nothing and changes no window state.
DriveListing ListDrives(AspiTransport& transport, DriveCommands& commands, AspiLayer* layer,
                        const DriveFoundHandler& driveFound = {});

// The default drive's identity reply, on which the model family is built; none when the drive
// does not answer the vendor command.
std::optional<DriveIdentityReply> ReadDefaultIdentity(DriveCommands& commands, std::uint8_t drive);

}  // namespace drive
