// Typed views of the replies the program reads. Each holds the bytes exactly as the drive sent
// them (a copy taken when the command completed, so that a later command cannot change it) and
// names the fields the program uses. Where the program compares the whole sense byte 2 and
// where it masks the key out of it, the accessor's name says which.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "protocol/ByteOrder.h"
#include "protocol/CommandSet.h"

namespace drive {

template <std::size_t Size>
class ReplyBytes {
public:
    static constexpr std::size_t kSize = Size;
    ReplyBytes() = default;
    explicit ReplyBytes(std::span<const std::uint8_t, Size> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

    std::span<const std::uint8_t, Size> Bytes() const { return bytes_; }

protected:
    std::array<std::uint8_t, Size> bytes_{};
};

// INQUIRY: vendor, product and revision.
class InquiryReply : public ReplyBytes<commandset::kInquiryLength> {
public:
    using ReplyBytes::ReplyBytes;
    // The drive list's text: bytes 8-35 (vendor, product, revision), ending at a zero byte.
    std::string ListText() const;
    std::string Revision() const;  // 4 characters
    // The revision's series letter and its two-digit version number.
    char SeriesLetter() const { return static_cast<char>(bytes_[commandset::inquiry::kSeriesLetter]); }
    char VersionTens() const { return static_cast<char>(bytes_[commandset::inquiry::kVersionDigits]); }
    char VersionUnits() const { return static_cast<char>(bytes_[commandset::inquiry::kVersionDigits + 1]); }
};

// The drive identity: its model letter.
class DriveIdentityReply : public ReplyBytes<commandset::kDriveIdentityLength> {
public:
    using ReplyBytes::ReplyBytes;
    char ModelLetter() const { return static_cast<char>(bytes_[commandset::identity::kModelLetter]); }
};

// The flash size, big-endian.
class FlashSizeReply : public ReplyBytes<commandset::kFlashSizeLength> {
public:
    using ReplyBytes::ReplyBytes;
    std::uint32_t FlashSize() const { return endian::LoadBE32(Bytes()); }
};

// The vendor information: where the parameter area starts and how long a block is.
class VendorInfoReply : public ReplyBytes<commandset::kVendorInfoLength> {
public:
    using ReplyBytes::ReplyBytes;
    std::uint32_t ParameterAreaOffset() const {
        return endian::LoadBE24(Bytes().subspan<commandset::vendorinfo::kParameterAreaOffset, 3>());
    }
    std::uint16_t ParameterBlockLength() const {
        return endian::LoadBE16(Bytes().subspan<commandset::vendorinfo::kParameterBlockLength, 2>());
    }
};

// A parameter block's first 128 bytes; block 7 carries the edition letter and the OEM identity.
// The program changes these two fields before writing a block back.
class ParameterBlock : public ReplyBytes<commandset::kParameterBlockLength> {
public:
    using ReplyBytes::ReplyBytes;
    char EditionLetter() const { return static_cast<char>(bytes_[commandset::block::kEditionLetter]); }
    std::span<const std::uint8_t, commandset::block::kIdentitySize> Identity() const {
        return Bytes().subspan<commandset::block::kIdentity, commandset::block::kIdentitySize>();
    }
    void SetEditionLetter(std::uint8_t letter) { bytes_[commandset::block::kEditionLetter] = letter; }
    void SetIdentity(std::span<const std::uint8_t, commandset::block::kIdentitySize> identity) {
        std::copy(identity.begin(), identity.end(), bytes_.begin() + commandset::block::kIdentity);
    }
};

// Fixed-format sense data of the last command.
class FixedSense : public ReplyBytes<commandset::sense::kLength> {
public:
    using ReplyBytes::ReplyBytes;
    // The sense key alone (bits 0-3 of byte 2).
    std::uint8_t SenseKey() const { return bytes_[commandset::sense::kKeyByte] & 0x0F; }
    // Byte 2 as it came, flags included: equal to a key only when no flag is set.
    std::uint8_t WholeKeyByte() const { return bytes_[commandset::sense::kKeyByte]; }
    std::uint8_t Asc() const { return bytes_[commandset::sense::kAsc]; }
    std::uint8_t Ascq() const { return bytes_[commandset::sense::kAscq]; }
};

}  // namespace drive
