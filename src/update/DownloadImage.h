// Moves the embedded image into one drive by the procedure of its model family and completes
// the download there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "drive/DriveCommands.h"
#include "package/FirmwarePackage.h"
#include "platform/Shell.h"
#include "update/Messages.h"
#include "update/ModelFamily.h"

namespace update {

struct DownloadContext {
    const ModelFamily& family;
    const package::FirmwarePackage& package;
    drive::DriveCommands& commands;
    platform::Shell& shell;
    std::uint8_t drive;   // the drive table index of the drive being flashed
    int stopDiscRepeats;  // START STOP UNIT attempts before the download gives up
    // Room for the drive's own first bytes, which the boot-preserving procedure gives back.
    std::span<std::uint8_t> bootArea;
};

// Why the family's geometry cannot be downloaded (a read outside a slot, a zero or oversized
// chunk, a length that does not fit its command field), or nullopt when it can.
std::optional<std::string> CheckGeometry(const ModelFamily& family, const package::FirmwarePackage& package);

// The message that refuses a geometry, with the reason CheckGeometry gave.
std::string GeometryRefusal(const std::string& reason);

// True when the image has been sent and the completing command has been sent. False after a
// failure: its message has been shown and, where the failure calls for it, the main window's
// close has been requested. The geometry has passed CheckGeometry before.
bool DownloadImage(const DownloadContext& context);

}  // namespace update
