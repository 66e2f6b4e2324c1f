/*
 * The version record is validated field by field, then the whole package: its marker, its record
 * and whether its two image slots agree with that record. Each check returns at its first fault
 * with a Refuse result whose text names the bytes and the value found. Passed means every check
 * held. MarkerText rebuilds the marker at run time for the first comparison.
 */
#include "package/PackageCheck.h"

#include <algorithm>
#include <array>

#include "package/ZeroBytes.h"
#include "protocol/ByteOrder.h"
#include "protocol/HexText.h"

namespace package {

namespace {

using hextext::IsPrintableAscii;

std::string Decimal(std::uint64_t value) { return std::to_string(value); }

// Reads the four little-endian bytes at `offset` in the record.
std::uint32_t Field32(std::span<const std::uint8_t, kRecordSize> record, std::size_t offset) {
    return endian::LoadLE32(record.subspan(offset).first<4>());
}

base::Result<base::Done> Fault(std::string reason) { return base::Result<base::Done>::Refuse(std::move(reason)); }

}  // namespace

base::Result<base::Done> CheckRecord(std::span<const std::uint8_t, kRecordSize> record) {
    const auto signature = record.subspan<record::kFrameSignature, kFrameSignatureSize>();
    // std::equal reads kFrameSignatureSize bytes of kFrameSignature, so that constant must be at
    // least that long.
    if (!std::equal(signature.begin(), signature.end(), kFrameSignature.begin())) {
        return Fault("the version record's frame signature (record bytes 38-51) is not \"" + std::string(kFrameSignature) +
               "\"");
    }

    const auto version = record.subspan<record::kTargetVersion, record::kTargetVersionSize>();
    // Four zeros mean no target; otherwise all four bytes must be printable, so a partly filled
    // version such as "12" followed by two zeros is refused.
    if (!AllZero(version) && !std::all_of(version.begin(), version.end(), IsPrintableAscii)) {
        return Fault(std::string("the target version (record bytes 1-4) is neither four printable characters nor empty"));
    }
    // The byte right after the four version bytes must be zero.
    if (record[record::kTargetVersion + record::kTargetVersionSize] != 0) {
        return Fault(std::string("the target version is not followed by a zero (record byte 5)"));
    }
    if (record[record::kEditionLetter] != 0 && !IsPrintableAscii(record[record::kEditionLetter])) {
        return Fault("the edition letter (record byte 0) is " + Decimal(record[record::kEditionLetter]) +
               ", neither 0 nor a printable character");
    }
    if (record[record::kForceFlag] > 1) {
        return Fault("the force flag (record byte 25) is " + Decimal(record[record::kForceFlag]) + ", neither 0 nor 1");
    }

    // These are inclusive ranges, so a range has to - from + 1 bytes; for example, 6-11 covers six
    // bytes.
    struct Unused {
        std::size_t from;
        std::size_t to;  // inclusive
    };
    for (const Unused unused : {Unused{6, 11}, Unused{26, 27}, Unused{record::kAspiLibrary, record::kAspiLibrary + 3}}) {
        if (!AllZero(record.subspan(unused.from, unused.to - unused.from + 1))) {
            return Fault("record bytes " + Decimal(unused.from) + "-" + Decimal(unused.to) + " are not zero");
        }
    }

    const std::uint8_t mode = record[record::kImageMode];
    if (mode != kImageModeRaw && mode != kImageModeFramed) {
        return Fault("the image mode (record byte 36) is " + Decimal(mode) + ", neither 1 (raw) nor 2 (framed)");
    }
    // The count may equal the signature length, so a full match of every byte is allowed.
    if (record[record::kSignatureMatchCount] > kFrameSignatureSize) {
        return Fault("the signature match count (record byte 37) is " + Decimal(record[record::kSignatureMatchCount]) +
               ", more than the 14 signature bytes");
    }
    const std::uint32_t start = Field32(record, record::kImageStart);
    const std::uint32_t size = Field32(record, record::kImageSize);
    const std::uint32_t chunk = Field32(record, record::kChunkSize);
    // The size limit follows the mode, so the same size can pass in one mode and fail in the other
    // when the slots differ in size.
    const std::size_t slot = mode == kImageModeRaw ? kRawSlotSize : kFramedSlotSize;
    if (size > slot) {
        return Fault("the image size " + Decimal(size) + " is larger than the " + (mode == kImageModeRaw ? "raw" : "framed") +
               " slot (" + Decimal(slot) + " bytes)");
    }
    // With the check above, this keeps start <= size <= slot.
    if (start > size) return Fault("the image start " + Decimal(start) + " lies past the image size " + Decimal(size));
    // The chunk size must fit in 16 bits.
    if (chunk > 0xFFFF) return Fault("the chunk size " + Decimal(chunk) + " is larger than 65535");
    return base::Passed();
}

std::string MarkerText() {
    // Each byte one higher, put back through a volatile step the compiler cannot fold.
    static constexpr std::array<char, kMarkerSize> kShifted = [] {
        std::array<char, kMarkerSize> shifted{};
        for (std::size_t i = 0; i < shifted.size(); ++i) shifted[i] = static_cast<char>(kMarker[i] + 1);
        return shifted;
    }();
    // Because step is volatile, the subtraction happens at run time and the compiler cannot fold
    // the loop back into the marker itself.
    volatile char step = 1;
    std::string marker;
    for (const char c : kShifted) marker += static_cast<char>(c - step);
    return marker;
}

// The checks run in a fixed order: marker first, then the record, then the slots.
base::Result<base::Done> CheckPackage(std::span<const std::uint8_t, kPackageSize> bytes) {
    const auto marker = bytes.first<kMarkerSize>();
    const std::string expected = MarkerText();
    if (!std::equal(marker.begin(), marker.end(), expected.begin())) {
        return Fault("the package does not begin with the marker \"" + expected + "\"");
    }
    const auto record = bytes.subspan<kRecordOffset, kRecordSize>();
    if (auto checked = CheckRecord(record); !checked) return checked;

    // Any non-zero raw byte marks a written program, and its images are not inspected further.
    if (!AllZero(bytes.subspan<kRawSlotOffset, kRawSlotSize>())) return base::Passed();  // a written program
    // From here the raw slot is all zero, a template: the framed slot must be all zero too.
    if (!AllZero(bytes.subspan<kFramedSlotOffset, kFramedSlotSize>())) {
        return Fault(std::string("the raw slot is empty but the framed slot is not; no build or packing leaves that"));
    }
    // A template's record must name no release: no target version, no edition letter and a zero
    // force flag.
    if (!AllZero(record.subspan<record::kTargetVersion, record::kTargetVersionSize>()) ||
        record[record::kEditionLetter] != 0 || record[record::kForceFlag] != 0) {
        return Fault(std::string(
            "the record names a release (target version, edition letter or force flag) but the raw slot is empty"));
    }
    return base::Passed();
}

}  // namespace package
