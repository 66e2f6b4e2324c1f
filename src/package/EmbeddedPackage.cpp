#include "package/EmbeddedPackage.h"

#include <array>

namespace {

// The record of a build before a release is packed into it: no target, raw image mode, and
// the frame signature that the framed image's header is compared with.
constexpr std::array<std::uint8_t, package::kRecordSize> DeliveredRecordBytes() {
    std::array<std::uint8_t, package::kRecordSize> bytes{};
    bytes[package::record::kImageMode] = package::kImageModeRaw;
    for (std::size_t i = 0; i < package::kFrameSignatureSize; ++i) {
        bytes[package::record::kFrameSignature + i] = static_cast<std::uint8_t>(package::kFrameSignature[i]);
    }
    return bytes;
}

// Marker, slots and record in one object without gaps (all members are byte arrays). The
// marker's non-zero bytes keep the whole object in initialised data, written out in full in
// the program file, where the packing tool finds it.
struct PackageStorage {
    std::array<char, package::kMarkerSize> marker;
    std::array<std::uint8_t, package::kRawSlotSize> raw;
    std::array<std::uint8_t, package::kFramedSlotSize> framed;
    std::array<std::uint8_t, package::kRecordSize> record;
};
static_assert(sizeof(PackageStorage) == package::kPackageSize);

}  // namespace

// Not const: the bytes must stay in writable initialised data and must not be folded into
// the code as the zeros they hold at compile time.
extern "C" {
__attribute__((used)) constinit PackageStorage mavrek_embedded_package = {
    {'[', '[', '[', '-', '-', '>'},
    {},
    {},
    DeliveredRecordBytes(),
};
}

namespace package {

std::span<const std::uint8_t, kPackageSize> EmbeddedPackageBytes() {
    const void* bytes = &mavrek_embedded_package;
    asm volatile("" : "+r"(bytes));  // hide the initial contents from the optimiser
    return std::span<const std::uint8_t, kPackageSize>(static_cast<const std::uint8_t*>(bytes), kPackageSize);
}

}  // namespace package
