#include "drive/DriveDiscovery.h"

namespace drive {

std::string InquiryListText(const AspiTransport& transport) {
    std::string text;
    for (std::size_t i = 8; i < 36; ++i) {
        const auto c = transport.TransferBuffer[i];
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

DiscoveryOutcome RunDiscovery(AspiTransport& transport, DriveCommands& commands, platform::Shell& shell,
                              AspiLayer* layer) {
    const bool initialised = layer != nullptr ? transport.InitAspi(*layer) : transport.InitAspi();
    if (!initialised) {
        shell.ShowMessage(platform::ErrorBox(kInitAspiFailed));
        return DiscoveryOutcome::Ended;
    }

    for (std::uint8_t i = 0; i < transport.DriveCount; ++i) {
        transport.CurrentDrive = i;
        shell.AddDriveLine(commands.Inquiry(36) ? InquiryListText(transport) : kUnansweredDriveLine);
    }

    bool found = false;
    std::uint8_t defaultDrive = 0;
    for (std::uint8_t i = 0; i < transport.DriveCount; ++i) {
        transport.CurrentDrive = i;
        if (commands.ReadVendorInfo()) {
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

    if (!commands.ReadDriveIdentity()) {
        shell.ShowMessage(platform::ErrorBox(kVendorCommandsUnsupported));
        return DiscoveryOutcome::Ended;
    }
    return DiscoveryOutcome::IdentityRead;
}

}  // namespace drive
