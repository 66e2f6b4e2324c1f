// Decides once, at start-up, which drives the embedded firmware fits, and gives drives that
// lack a valid OEM identity the image's one.
#pragma once

#include "drive/AspiTransport.h"
#include "drive/DriveCommands.h"
#include "package/FirmwarePackage.h"
#include "package/ModelFamily.h"
#include "platform/Shell.h"
#include "update/MatchList.h"

namespace update {

// Walks the drive table from index 0 and appends the drives the firmware fits to `matches`.
void MatchDrives(MatchList& matches, const package::ModelFamily& family, const package::FirmwarePackage& package,
                 drive::AspiTransport& transport, drive::DriveCommands& commands, platform::Shell& shell);

}  // namespace update
