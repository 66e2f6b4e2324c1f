#include "drive/DriveDiscovery.h"

namespace drive {

DiscoveryOutcome RunDiscovery(AspiTransport& transport, DriveCommands& commands, platform::Shell& shell,
                              AspiLayer* layer, DriveIdentityReply& identity) {
    const bool initialised = layer != nullptr ? transport.InitAspi(*layer) : transport.InitAspi();
    if (!initialised) {
        shell.ShowMessage(platform::ErrorBox(kInitAspiFailed));
        return DiscoveryOutcome::Ended;
    }

    for (std::uint8_t i = 0; i < transport.DriveCount; ++i) {
        InquiryReply inquiry;
        shell.AddDriveLine(commands.Inquiry(i, commandset::kInquiryLength, inquiry) ? inquiry.ListText() : kUnansweredDriveLine);
    }

    bool found = false;
    std::uint8_t defaultDrive = 0;
    for (std::uint8_t i = 0; i < transport.DriveCount; ++i) {
        VendorInfoReply vendorInfo;  // only whether the drive answers counts here
        if (commands.ReadVendorInfo(i, vendorInfo)) {
            defaultDrive = i;
            found = true;
        }
    }

    if (!found) {
        transport.CurrentDrive = 0;
        shell.SelectDriveLine(0);
        shell.SetDriveListVisible(false);
        shell.SetControlsVisible(false);
        return DiscoveryOutcome::Ended;
    }

    shell.SelectDriveLine(defaultDrive);
    transport.CurrentDrive = static_cast<std::uint8_t>(shell.SelectedDriveLine());
    shell.SetControlsVisible(true);

    if (shell.ShowMessage(platform::QuestionBox(kAdministratorPrompt)) == platform::MessageAnswer::No) {
        return DiscoveryOutcome::Quit;
    }

    if (!commands.ReadDriveIdentity(transport.CurrentDrive, identity)) {
        shell.ShowMessage(platform::ErrorBox(kVendorCommandsUnsupported));
        return DiscoveryOutcome::Ended;
    }
    return DiscoveryOutcome::IdentityRead;
}

}  // namespace drive
