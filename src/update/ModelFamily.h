// The model family: the default drive's model letter fixes the flash geometry, the image mode
// and the download procedure, once at start-up.
#pragma once

#include "drive/DriveCommands.h"
#include "drive/Replies.h"
#include "package/FamilyTable.h"
#include "package/FirmwarePackage.h"
#include "platform/Shell.h"

namespace update {

struct ModelFamily {
    char FamilyLetter = 0;                        // the default drive's model letter
    const package::FamilyRow* row = nullptr;      // its row; nullptr until chosen or when unsupported
};

enum class FamilyOutcome {
    Chosen,       // geometry and image mode are set; the drive matching follows
    Unsupported,  // the preparation ends; the window stays open with nothing matched
    Refused,      // the firmware is incompatible; the program ends
};

// Chooses the family from the default drive's identity reply and sets the geometry and image
// mode in the package's record; reads the flash size of `drive` where the family needs it.
FamilyOutcome ChooseModelFamily(ModelFamily& family, package::FirmwarePackage& package,
                                const drive::DriveIdentityReply& identity, std::uint8_t drive,
                                drive::DriveCommands& commands, platform::Shell& shell);

}  // namespace update
