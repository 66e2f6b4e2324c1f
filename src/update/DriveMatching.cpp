#include "update/DriveMatching.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>

#include "messages/MessageTable.h"

namespace update {

namespace {

using package::OemIdentity;

// Drive letters and family letters whose drives are matched without an identity test; the
// walk then ends at the first such drive.
constexpr std::string_view kUntestedDriveLetters = "CWEM";
constexpr std::string_view kUntestedFamilyLetters = "FNS";

bool Contains(std::string_view letters, char c) { return c != '\0' && letters.find(c) != std::string_view::npos; }

// Writes the raw identity over bytes 122-127 of the block just read from the drive and sends
// the block back, with the drive held for the program alone.
void WriteBackIdentity(const OemIdentity& identity, drive::ParameterBlock block, std::uint8_t driveIndex,
                       drive::DriveCommands& commands, StartupWrites& writes) {
    block.SetIdentity(identity.bytes);
    // A drive that refuses the identity, or that something else holds, is matched all the same.
    std::ignore = writes.Write(driveIndex, [&] {
        std::ignore = commands.WriteParameterBlock(driveIndex, commandset::block::kIdentityBlock, block.Bytes());
    });
}

// Appends by identity: equal identities match, different ones only with the force flag.
bool IdentitiesMatch(const OemIdentity& drive, const OemIdentity& image, const package::FirmwarePackage& package) {
    return drive.SameValuesAs(image) || package.Record().ForceFlag != 0;
}

}  // namespace

bool MatchDrives(MatchList& matches, const ModelFamily& family, const package::FirmwarePackage& package,
                 std::uint8_t driveCount, drive::DriveCommands& commands, platform::Shell& shell,
                 StartupWrites& writes, NoFitReasons& noFit) {
    noFit.fill(NoFit::NotLooked);
    for (std::uint8_t index = 0; index < driveCount; ++index) {
        drive::DriveIdentityReply identity;
        if (!commands.ReadDriveIdentity(index, identity)) {
            noFit[index] = NoFit::IdentityUnanswered;
            continue;
        }
        const char modelLetter = identity.ModelLetter();
        if (modelLetter != package.Targets().ModelLetter) {
            noFit[index] = NoFit::OtherModel;
            continue;
        }

        drive::VendorInfoReply vendorInfo;
        if (!commands.ReadVendorInfo(index, vendorInfo)) {
            shell.ShowMessage(messages::BoxOf(messages::Message::VendorCommandsUnsupported));
            return false;
        }
        const std::uint32_t parameterAreaOffset = vendorInfo.ParameterAreaOffset();
        const std::uint16_t parameterBlockLength = vendorInfo.ParameterBlockLength();

        // The identity is known only from a block read in full from this drive, just now. Any
        // 16-bit length fits the transfer buffer.
        static_assert(drive::kTransferBufferSize > 0xFFFF);
        drive::ParameterBlock block;
        const bool blockRead =
            commands.ReadParameterBlock(index, parameterBlockLength, commandset::block::kIdentityBlock, block) &&
            parameterBlockLength >= commandset::kParameterBlockLength;
        const auto driveIdentity = OemIdentity::From(block.Identity());
        // An offset that puts the identity outside the raw image gives no valid identity.
        const std::optional<OemIdentity> rawIdentity = package.RawIdentity(parameterAreaOffset);
        const bool rawValid = rawIdentity.has_value() && rawIdentity->IsValid();

        if (package.Record().ImageMode == package::kImageModeRaw &&
            (Contains(kUntestedDriveLetters, modelLetter) || Contains(kUntestedFamilyLetters, family.FamilyLetter))) {
            matches.Append(index);
            return true;
        }

        if (!blockRead) {  // no known identity: neither appended nor written
            noFit[index] = NoFit::BlockUnread;
            continue;
        }

        // The identity compared is the one of the image that gets flashed.
        const bool framed = package.Record().ImageMode == package::kImageModeFramed;
        if (!framed && package.Record().ImageMode != package::kImageModeRaw) {
            noFit[index] = NoFit::ImageModeUnknown;
            continue;
        }
        const OemIdentity imageIdentity = framed ? package.FramedIdentity() : rawIdentity.value_or(OemIdentity{});
        const bool imageValid = framed ? imageIdentity.IsValid() : rawValid;

        if (driveIdentity.IsValid() && imageValid) {
            if (IdentitiesMatch(driveIdentity, imageIdentity, package)) {
                matches.Append(index);
            } else {
                noFit[index] = NoFit::OtherIdentity;
            }
            continue;
        }
        if (rawValid) WriteBackIdentity(*rawIdentity, block, index, commands, writes);
        matches.Append(index);
    }
    return true;
}

}  // namespace update
