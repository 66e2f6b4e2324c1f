// A firmware package in memory, laid out like the one a build carries, for tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ByteOrder.h"
#include "package/PackageLayout.h"
#include "package/VersionRecord.h"

namespace testing_support {

using Identity = std::array<std::uint8_t, 6>;
inline constexpr Identity kImageIdentity{0x4D, 0xB2, 0x52, 0xAD, 0x4B, 0xB4};
inline constexpr Identity kOtherIdentity{0x11, 0xEE, 0x22, 0xDD, 0x33, 0xCC};
inline constexpr Identity kBlankIdentity{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class TestPackage {
public:
    explicit TestPackage(std::string_view targetVersion = "UB12") : bytes_(package::kPackageSize) {
        std::copy(package::kMarker.begin(), package::kMarker.end(), bytes_.begin());
        // Every raw and framed byte differs from its neighbours, so misplaced chunks show.
        const auto raw = Raw();
        const auto framed = Framed();
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) + 1);
        for (std::size_t i = 0; i < framed.size(); ++i) framed[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9) + 3);
        auto record = package::DeliveredRecord();
        std::fill(record.TargetVersion.begin(), record.TargetVersion.end(), '\0');
        std::copy_n(targetVersion.begin(), std::min<std::size_t>(4, targetVersion.size()), record.TargetVersion.begin());
        SetRecord(record);
        SetFrame(0x10000, true, kImageIdentity);
        if (targetVersion.size() == 4) {
            std::string revision(targetVersion);
            for (char& ch : revision) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            SetRevisionTag(revision);
        }
    }

    std::span<std::uint8_t> Raw() { return std::span(bytes_).subspan(package::kRawSlotOffset, package::kRawSlotSize); }
    std::span<std::uint8_t> Framed() {
        return std::span(bytes_).subspan(package::kFramedSlotOffset, package::kFramedSlotSize);
    }

    package::VersionRecord Record() const {
        return package::VersionRecord::Parse(
            std::span<const std::uint8_t>(bytes_).subspan(package::kRecordOffset).first<package::kRecordSize>());
    }
    void SetRecord(const package::VersionRecord& record) {
        const auto serialized = record.Serialize();
        std::copy(serialized.begin(), serialized.end(), bytes_.begin() + package::kRecordOffset);
    }
    template <typename Change>
    void EditRecord(Change change) {
        auto record = Record();
        change(record);
        SetRecord(record);
    }

    // A frame header: the signature (or one byte off), the frame's identity, the payload length.
    void SetFrame(std::uint32_t payloadLength, bool signatureMatches, const Identity& identity) {
        auto framed = Framed();
        std::copy(package::kFrameSignature.begin(), package::kFrameSignature.end(), framed.begin());
        if (!signatureMatches) framed[5] = '#';
        std::copy(identity.begin(), identity.end(), framed.begin() + package::kFrameIdentityOffset);
        endian::StoreBE32(payloadLength, framed.subspan<package::kFramePayloadLengthOffset, 4>());
    }

    void SetRawIdentity(std::uint32_t parameterAreaOffset, const Identity& identity) {
        std::copy(identity.begin(), identity.end(), Raw().begin() + parameterAreaOffset + package::kIdentityInParameterArea);
    }

    // The tag from which the drive emulator takes a drive's revision after a flash, placed
    // inside every family's flashed range of the raw image and in the frame's payload.
    void SetRevisionTag(std::string_view revision) {
        const std::string tag = "EMUREV:" + std::string(revision);
        std::copy(tag.begin(), tag.end(), Raw().begin() + 0x2040);
        std::copy(tag.begin(), tag.end(), Framed().begin() + 0x60);
    }

    std::span<const std::uint8_t, package::kPackageSize> Bytes() const {
        return std::span<const std::uint8_t, package::kPackageSize>(bytes_.data(), package::kPackageSize);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace testing_support
