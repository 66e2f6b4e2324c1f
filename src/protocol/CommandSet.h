// The drive command set Mavrek speaks: the standard SCSI/MMC operation codes it uses, the
// vendor-unique 0xF3 commands (group and subcode), the reply lengths the program relies on and
// the positions of the fields it reads. The one definition for the program, every ASPI library
// and the tests; each library decodes requests with its own code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace commandset {

// Standard operation codes.
inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kRequestSense = 0x03;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kStartStopUnit = 0x1B;
inline constexpr std::uint8_t kPreventMediumRemoval = 0x1E;

// The vendor-unique commands: CDB byte 0 is the operation code, byte 1 the group, byte 2 the
// subcode.
inline constexpr std::uint8_t kVendorUnique = 0xF3;
inline constexpr std::uint8_t kIdentityGroup = 0x0E;
inline constexpr std::uint8_t kDownloadGroup = 0x0F;

// Subcodes of the identity group.
inline constexpr std::uint8_t kReadDriveIdentity = 0x02;
inline constexpr std::uint8_t kReadFlashSize = 0x10;

// Subcodes of the download group.
inline constexpr std::uint8_t kReadVendorInfo = 0x00;
inline constexpr std::uint8_t kWriteParameterBlock = 0x01;
inline constexpr std::uint8_t kReadParameterBlock = 0x02;
inline constexpr std::uint8_t kCommitImage = 0x80;
inline constexpr std::uint8_t kReadImageData = 0x81;
inline constexpr std::uint8_t kWriteImageData = 0x82;
inline constexpr std::uint8_t kFinishDownload = 0x83;

// The vendor reads whose whole reply the program relies on (group, subcode): an ASPI layer
// reports a shorter transfer of one of these as a failed command, never as data. A shorter
// INQUIRY reply is normal (the allocation length rule).
struct VendorCommand {
    std::uint8_t group;
    std::uint8_t subcode;
};
inline constexpr VendorCommand kWholeReplyReads[] = {
    {kIdentityGroup, kReadDriveIdentity}, {kIdentityGroup, kReadFlashSize},      {kDownloadGroup, kReadVendorInfo},
    {kDownloadGroup, kReadParameterBlock}, {kDownloadGroup, kReadImageData},
};

// Whether a CDB is one of those reads.
constexpr bool NeedsWholeReply(const std::uint8_t* cdb, std::size_t length) {
    if (length < 3 || cdb[0] != kVendorUnique) return false;
    for (const auto& read : kWholeReplyReads) {
        if (cdb[1] == read.group && cdb[2] == read.subcode) return true;
    }
    return false;
}

// The CDB length the program sends, and the most the image commands' 16-bit length fields hold.
inline constexpr std::uint8_t kCdbLength = 12;
inline constexpr std::uint32_t kMaxImageCommandLength = 0xFFFF;

// Reply lengths.
inline constexpr std::uint32_t kInquiryLength = 36;
inline constexpr std::uint32_t kDriveIdentityLength = 84;
inline constexpr std::uint32_t kFlashSizeLength = 4;
inline constexpr std::uint32_t kVendorInfoLength = 50;
inline constexpr std::uint32_t kParameterBlockLength = 128;

// INQUIRY reply: vendor, product and revision, and the revision's series letter and number.
namespace inquiry {
inline constexpr std::size_t kVendor = 8;     // 8 characters
inline constexpr std::size_t kProduct = 16;   // 16 characters
inline constexpr std::size_t kRevision = 32;  // 4 characters
inline constexpr std::size_t kRevisionSize = 4;
inline constexpr std::size_t kSeriesLetter = 33;
inline constexpr std::size_t kVersionDigits = 34;  // two decimal digits
}  // namespace inquiry

// Drive identity reply: the model letter.
namespace identity {
inline constexpr std::size_t kModelLetter = 0;
}

// Vendor information reply: where the parameter area starts (24 bits) and a block's length
// (16 bits), both big-endian.
namespace vendorinfo {
inline constexpr std::size_t kParameterAreaOffset = 39;
inline constexpr std::size_t kParameterBlockLength = 46;
}  // namespace vendorinfo

// Parameter blocks: block 7 holds the drive's edition letter and its six-byte OEM identity.
namespace block {
inline constexpr std::uint16_t kIdentityBlock = 7;
inline constexpr std::size_t kEditionLetter = 7;
inline constexpr std::size_t kIdentity = 122;
inline constexpr std::size_t kIdentitySize = 6;
}  // namespace block

// Fixed-format sense data.
namespace sense {
inline constexpr std::size_t kLength = 18;
inline constexpr std::uint8_t kFixedCurrent = 0x70;
inline constexpr std::size_t kKeyByte = 2;  // the key in bits 0-3, flags above it
inline constexpr std::size_t kAdditionalLength = 7;
inline constexpr std::size_t kAsc = 12;
inline constexpr std::size_t kAscq = 13;

inline constexpr std::uint8_t kNoSense = 0x00;
inline constexpr std::uint8_t kNotReady = 0x02;
inline constexpr std::uint8_t kMediumError = 0x03;
inline constexpr std::uint8_t kHardwareError = 0x04;
inline constexpr std::uint8_t kIllegalRequest = 0x05;
inline constexpr std::uint8_t kUnitAttention = 0x06;

// Additional sense codes and qualifiers.
inline constexpr std::uint8_t kAscNotReady = 0x04;
inline constexpr std::uint8_t kAscqBecomingReady = 0x01;
inline constexpr std::uint8_t kAscInvalidOperationCode = 0x20;
inline constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kAscPowerOnReset = 0x29;
inline constexpr std::uint8_t kAscMediumNotPresent = 0x3A;
}  // namespace sense

}  // namespace commandset
