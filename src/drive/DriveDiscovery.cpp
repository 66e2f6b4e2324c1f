#include "drive/DriveDiscovery.h"

namespace drive {

DriveListing ListDrives(AspiTransport& transport, DriveCommands& commands, AspiLayer* layer,
                        const DriveFoundHandler& driveFound) {
    DriveListing listing;
    const bool initialised = layer != nullptr ? transport.InitAspi(*layer) : transport.InitAspi();
    if (!initialised) {
        listing.layerError = transport.LibraryError();
        return listing;
    }

    for (std::uint8_t i = 0; i < transport.DriveCount; ++i) {
        InquiryReply inquiry;
        const bool answered = commands.Inquiry(i, commandset::kInquiryLength, inquiry).completed;
        listing.drives.push_back(answered ? std::optional(inquiry) : std::nullopt);
        if (driveFound) driveFound(i, answered ? &inquiry : nullptr);
    }

    listing.result = ListingResult::NoDevice;
    for (std::uint8_t i = 0; i < transport.DriveCount; ++i) {
        VendorInfoReply vendorInfo;  // only whether the drive answers counts here
        if (commands.ReadVendorInfo(i, vendorInfo)) {
            listing.defaultDrive = i;
            listing.result = ListingResult::DrivesListed;
        }
    }
    return listing;
}

std::optional<DriveIdentityReply> ReadDefaultIdentity(DriveCommands& commands, std::uint8_t drive) {
    DriveIdentityReply identity;
    if (!commands.ReadDriveIdentity(drive, identity)) return std::nullopt;
    return identity;
}

}  // namespace drive
