// Release files into the packing tool: whatever the images and record fields, the release is
// either refused or packed so that what `show` reads back is exactly what was packed; and what
// is packed could be firmware.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <span>
#include <vector>

#include "protocol/ByteOrder.h"
#include "pack/FirmwareRelease.h"
#include "pack/PackageSummary.h"
#include "pack/PackageWriter.h"
#include "release/Sha256.h"
#include "package/PackageLayout.h"
#include "package/VersionRecord.h"

namespace {

// A package as a fresh build holds it: the marker, empty slots, the build's record.
std::vector<std::uint8_t> FreshPackage() {
    std::vector<std::uint8_t> bytes(package::kPackageSize, 0);
    std::copy(package::kMarker.begin(), package::kMarker.end(), bytes.begin());
    const auto record = package::DeliveredRecord().Serialize();
    std::copy(record.begin(), record.end(), bytes.begin() + package::kRecordOffset);
    return bytes;
}

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    packing::FirmwareRelease release;

    auto version = packing::ParseTargetVersion(input.ConsumeRandomLengthString(6));
    if (!version) return 0;
    release.targetVersion = version.value();
    if (input.ConsumeBool()) {
        auto edition = packing::ParseEditionLetter(input.ConsumeRandomLengthString(2));
        if (!edition) return 0;
        release.editionLetter = edition.value();
    }
    release.forceFlag = input.ConsumeBool() ? 1 : 0;
    const bool withFrame = input.ConsumeBool();
    release.raw = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, size));
    if (withFrame) release.framed = input.ConsumeRemainingBytes<std::uint8_t>();

    auto checked = packing::CheckRelease(release);
    if (!checked) return 0;

    // Nothing that cannot be firmware gets through: no empty image, none of one byte value,
    // no frame without its signature.
    const auto holdsFirmware = [](std::span<const std::uint8_t> image) {
        return !image.empty() && std::adjacent_find(image.begin(), image.end(), std::not_equal_to<>()) != image.end();
    };
    Require(holdsFirmware(release.raw));
    if (release.framed) {
        const auto frame = std::span<const std::uint8_t>(*release.framed);
        Require(std::equal(package::kFrameSignature.begin(), package::kFrameSignature.end(), frame.begin(),
                           [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }));
        const std::uint32_t payloadLength = endian::LoadBE32(frame.subspan(package::kFramePayloadLengthOffset).first<4>());
        Require(holdsFirmware(frame.subspan(package::kFrameHeaderSize, payloadLength)));
    }

    static std::vector<std::uint8_t> bytes = FreshPackage();
    const auto packageBytes = std::span<std::uint8_t, package::kPackageSize>(bytes.data(), package::kPackageSize);
    packing::WriteRelease(packageBytes, release);
    const packing::PackageSummary summary = packing::SummarizePackage(packageBytes, 0);
    Require(!packing::FormatSummary(summary).empty());

    // What show reads back is what was packed.
    Require(summary.record.TargetVersion == release.targetVersion);
    Require(summary.record.EditionLetter == release.editionLetter);
    Require(summary.record.ForceFlag == release.forceFlag);
    auto rawUsed = release.raw;
    while (!rawUsed.empty() && rawUsed.back() == 0) rawUsed.pop_back();
    Require(summary.rawUsed == rawUsed.size());
    Require(summary.rawDigest == release::Sha256Hex(rawUsed));
    const auto framedSlot = packageBytes.subspan(package::kFramedSlotOffset, package::kFramedSlotSize);
    if (release.framed) {
        Require(std::equal(release.framed->begin(), release.framed->end(), framedSlot.begin()));
        Require(summary.frame.FitsSlot());
    } else {
        Require(summary.framedSlotEmpty);
    }
    // Fields the build set are never touched.
    const package::VersionRecord built = package::DeliveredRecord();
    Require(summary.record.ImageStart == built.ImageStart && summary.record.ChunkSize == built.ChunkSize &&
            summary.record.FramedImageSignature == built.FramedImageSignature);
    return 0;
}
