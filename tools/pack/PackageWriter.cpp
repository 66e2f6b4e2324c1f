/*
 * Writes a release into a package's bytes. Both image slots are overwritten, each image first and
 * zeros after it. The version record is parsed, given the release's target version, edition letter
 * and force flag, and serialized back into the same place.
 */
#include "pack/PackageWriter.h"

#include <algorithm>
#include <cassert>

#include "package/VersionRecord.h"

namespace packing {

namespace {

// Zeroing the rest of the slot leaves no bytes of a longer earlier image behind. The image must
// fit, which the caller guarantees by passing a release that has been through CheckRelease.
void FillSlot(std::span<std::uint8_t> slot, const std::vector<std::uint8_t>& image) {
    assert(image.size() <= slot.size());
    std::copy(image.begin(), image.end(), slot.begin());
    std::fill(slot.begin() + static_cast<std::ptrdiff_t>(image.size()), slot.end(), std::uint8_t{0});
}

}  // namespace

void WriteRelease(std::span<std::uint8_t, package::kPackageSize> bytes, const FirmwareRelease& release) {
    FillSlot(bytes.subspan<package::kRawSlotOffset, package::kRawSlotSize>(), release.raw);
    // With no framed image an empty vector is written, so the whole framed slot becomes zero,
    // which a summary reports as an empty framed slot.
    FillSlot(bytes.subspan<package::kFramedSlotOffset, package::kFramedSlotSize>(),
             release.framed.value_or(std::vector<std::uint8_t>{}));

    // Parsing the existing record first keeps every field the build set; only the three release
    // fields are replaced before serializing.
    const auto recordBytes = bytes.subspan<package::kRecordOffset, package::kRecordSize>();
    package::VersionRecord record = package::VersionRecord::Parse(recordBytes);
    record.TargetVersion = release.targetVersion;
    record.EditionLetter = release.editionLetter;
    record.ForceFlag = release.forceFlag;
    const auto serialized = record.Serialize();
    std::copy(serialized.begin(), serialized.end(), recordBytes.begin());
}

}  // namespace packing
