#include "update/DriveMatching.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "drive/DriveDiscovery.h"
#include "package/ByteOrder.h"

namespace update {

namespace {

using package::OemIdentity;

// Drive letters and family letters whose drives are matched without an identity test; the
// walk then ends at the first such drive.
constexpr std::string_view kUntestedDriveLetters = "CWEM";
constexpr std::string_view kUntestedFamilyLetters = "FNS";

bool Contains(std::string_view letters, char c) { return c != '\0' && letters.find(c) != std::string_view::npos; }

// Writes the raw identity over bytes 122-127 of the block just read and sends the block back.
void WriteBackIdentity(const OemIdentity& identity, drive::AspiTransport& transport, drive::DriveCommands& commands) {
    std::copy(identity.bytes.begin(), identity.bytes.end(), transport.TransferBuffer.begin() + drive::kIdentityInBlock);
    commands.WriteParameterBlock(drive::kParameterBlockLength, drive::kIdentityParameterBlock);  // outcome not used
}

// Appends by identity: equal identities match, different ones only with the force flag.
bool IdentitiesMatch(const OemIdentity& drive, const OemIdentity& image, const package::FirmwarePackage& package) {
    return drive.SameValuesAs(image) || package.Record().ForceFlag != 0;
}

}  // namespace

void MatchDrives(MatchList& matches, const package::ModelFamily& family, const package::FirmwarePackage& package,
                 drive::AspiTransport& transport, drive::DriveCommands& commands, platform::Shell& shell) {
    const auto& buffer = transport.TransferBuffer;
    for (transport.CurrentDrive = 0; transport.CurrentDrive < transport.DriveCount; ++transport.CurrentDrive) {
        if (!commands.ReadDriveIdentity()) continue;
        const auto modelLetter = static_cast<char>(buffer[0]);
        if (modelLetter != package.Targets().ModelLetter) continue;

        if (!commands.ReadVendorInfo()) {
            shell.ShowMessage(platform::ErrorBox(drive::kVendorCommandsUnsupported));
            return;
        }
        const std::uint32_t parameterAreaOffset = package::LoadBE24(std::span(buffer).subspan<39, 3>());
        const std::uint16_t parameterBlockLength = package::LoadBE16(std::span(buffer).subspan<46, 2>());

        // The identity is known only from a block read in full from this drive, just now.
        const bool blockRead = commands.ReadParameterBlock(parameterBlockLength, drive::kIdentityParameterBlock) &&
                               parameterBlockLength >= drive::kParameterBlockLength &&
                               parameterBlockLength <= buffer.size();
        const auto driveIdentity = OemIdentity::From(std::span(buffer).subspan<drive::kIdentityInBlock, 6>());
        // An offset that puts the identity outside the raw image gives no valid identity.
        const std::optional<OemIdentity> rawIdentity = package.RawIdentity(parameterAreaOffset);
        const bool rawValid = rawIdentity.has_value() && rawIdentity->IsValid();

        if (package.Record().ImageMode == package::kImageModeRaw &&
            (Contains(kUntestedDriveLetters, modelLetter) || Contains(kUntestedFamilyLetters, family.FamilyLetter))) {
            matches.Append(transport.CurrentDrive);
            return;
        }

        if (!blockRead) continue;  // no known identity: neither appended nor written

        // The identity compared is the one of the image that gets flashed.
        const bool framed = package.Record().ImageMode == package::kImageModeFramed;
        if (!framed && package.Record().ImageMode != package::kImageModeRaw) continue;
        const OemIdentity imageIdentity = framed ? package.FramedIdentity() : rawIdentity.value_or(OemIdentity{});
        const bool imageValid = framed ? imageIdentity.IsValid() : rawValid;

        if (driveIdentity.IsValid() && imageValid) {
            if (IdentitiesMatch(driveIdentity, imageIdentity, package)) matches.Append(transport.CurrentDrive);
            continue;
        }
        if (rawValid) WriteBackIdentity(*rawIdentity, transport, commands);
        matches.Append(transport.CurrentDrive);
    }
}

}  // namespace update
