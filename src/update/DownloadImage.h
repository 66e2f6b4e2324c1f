// Moves the embedded image into the current drive by the procedure of its model family and
// completes the download there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "drive/AspiTransport.h"
#include "drive/DriveCommands.h"
#include "package/FirmwarePackage.h"
#include "package/ModelFamily.h"
#include "platform/Shell.h"

namespace update {

inline constexpr const char* kChunkFailed = "Error 911!\nPlease contact your vendor!";
inline constexpr const char* kQuickChunkFailed = "Error 241!\nPlease contact your vendor!";
inline constexpr const char* kFinishFailed = "Flash FW fail !\nPlease contact your vendor!";
inline constexpr const char* kBootReadFailed = "Error 896!\nPlease contact your vendor!";
inline constexpr const char* kCommitFailed = "Error 972!!!\nPlease contact your vendor immediately!";
inline constexpr const char* kGeometryRefused =
    "The firmware in this program does not fit the flash layout of this drive model.\n"
    "Nothing has been sent to the drive. Please contact your vendor!";
inline constexpr const char* kDiscDidNotStop =
    "The drive did not stop its disc, so no firmware has been sent to it.\n"
    "Please remove the disc and try again.";

struct DownloadContext {
    const package::ModelFamily& family;
    const package::FirmwarePackage& package;
    drive::AspiTransport& transport;
    drive::DriveCommands& commands;
    platform::Shell& shell;
    int stopDiscRepeats;  // START STOP UNIT attempts before the download gives up
};

// Why the family's geometry cannot be downloaded (a read outside a slot, a zero or oversized
// chunk, a length that does not fit its command field), or nullopt when it can.
std::optional<std::string> CheckGeometry(const package::ModelFamily& family, const package::FirmwarePackage& package);

// The message that refuses a geometry, with the reason CheckGeometry gave.
std::string GeometryRefusal(const std::string& reason);

// True when the image has been sent and the completing command has been sent. False after a
// failure: its message has been shown and, where the failure calls for it, the main window's
// close has been requested.
bool DownloadImage(const DownloadContext& context);

}  // namespace update
