#include "drive/DriveDiscovery.h"

#include "messages/MessageTable.h"

namespace drive {

DiscoveryOutcome RunDiscovery(AspiTransport& transport, DriveCommands& commands, platform::Shell& shell,
                              AspiLayer* layer, DriveIdentityReply& identity, const DriveFoundHandler& driveFound) {
    const bool initialised = layer != nullptr ? transport.InitAspi(*layer) : transport.InitAspi();
    if (!initialised) {
        shell.ShowMessage(messages::BoxOf(messages::Message::InitAspiFailed));
        return DiscoveryOutcome::AspiUnavailable;
    }

    for (std::uint8_t i = 0; i < transport.DriveCount; ++i) {
        InquiryReply inquiry;
        const bool answered = commands.Inquiry(i, commandset::kInquiryLength, inquiry).completed;
        if (driveFound) driveFound(i, answered ? &inquiry : nullptr);
        shell.AddDriveLine(answered ? inquiry.ListText() : kUnansweredDriveLine);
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
        return DiscoveryOutcome::NoDevice;
    }

    shell.SelectDriveLine(defaultDrive);
    transport.CurrentDrive = static_cast<std::uint8_t>(shell.SelectedDriveLine());
    shell.SetControlsVisible(true);

    if (shell.ShowMessage(messages::BoxOf(messages::Message::AdministratorPrompt)) == platform::MessageAnswer::No) {
        return DiscoveryOutcome::Quit;
    }

    if (!commands.ReadDriveIdentity(transport.CurrentDrive, identity)) {
        shell.ShowMessage(messages::BoxOf(messages::Message::VendorCommandsUnsupported));
        return DiscoveryOutcome::VendorUnsupported;
    }
    return DiscoveryOutcome::IdentityRead;
}

}  // namespace drive
