// Moves the embedded image into one drive by the procedure of its model family and completes
// the download there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/Result.h"
#include "drive/DriveCommands.h"
#include "package/FirmwarePackage.h"
#include "platform/Shell.h"
#include "update/ModelFamily.h"
#include "update/UpdateEvents.h"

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
    UpdateListener& events;  // told the phases, each chunk written, and a failure's step
};

// Passes when the family's geometry can be downloaded; refuses, saying why, when it cannot (a read
// outside a slot, a zero or oversized chunk, a length that does not fit its command field).
base::Result<base::Done> CheckGeometry(const ModelFamily& family, const package::FirmwarePackage& package);

enum class DownloadOutcome {
    Sent,              // the image and the completing command went through
    CompletionFailed,  // the image went through; the commit failed, which a restarting drive may do
    Failed,            // its message has been shown and, where the failure calls for it, the
                       // main window's close has been requested
};

// Sends the image and the completing command. The geometry has passed CheckGeometry before.
DownloadOutcome DownloadImage(const DownloadContext& context);

}  // namespace update
