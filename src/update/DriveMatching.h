// Decides once, at start-up, which drives the embedded firmware fits, and gives drives that
// lack a valid OEM identity the image's one.
#pragma once

#include "drive/AspiTransport.h"
#include "drive/DriveCommands.h"
#include "package/FirmwarePackage.h"
#include "platform/Shell.h"
#include "update/DriveClaim.h"
#include "update/MatchList.h"
#include "update/ModelFamily.h"
#include "update/UpdateEvents.h"

namespace update {

// Why each drive was left out of the match list; a matched drive's entry says nothing.
using NoFitReasons = std::array<NoFit, drive::kMaxDrives>;

// Walks the drive table from index 0 and appends the drives the firmware fits to `matches`.
// An identity is written back only through `writes`, with its drive taken for the program
// alone; a drive that cannot be taken gets no write and no further command, and is appended
// all the same (the update reports it as in use). False when a drive stopped answering the
// vendor commands (its box has been shown). `noFit` is told why each drive left out was.
bool MatchDrives(MatchList& matches, const ModelFamily& family, const package::FirmwarePackage& package,
                 std::uint8_t driveCount, drive::DriveCommands& commands, platform::Shell& shell,
                 StartupWrites& writes, NoFitReasons& noFit);

}  // namespace update
