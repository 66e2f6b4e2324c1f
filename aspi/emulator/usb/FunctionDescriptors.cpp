/*
 * Builds the two blobs written to FunctionFS ep0: a version-2 descriptor block carrying the same
 * interface and endpoint set once for full speed and once for high speed, and a strings block with
 * one US English string. Both are little-endian with a zero length field at offset 4 that is
 * patched with the finished size once every byte is appended.
 */
#include "usb/FunctionDescriptors.h"

#include <linux/usb/functionfs.h>

namespace usbdrive {

namespace {

constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::uint8_t kEndpointDescriptor = 5;
constexpr std::uint8_t kMassStorageClass = 0x08;
constexpr std::uint8_t kScsiTransparent = 0x06;
constexpr std::uint8_t kBulkOnly = 0x50;
constexpr std::uint8_t kBulk = 0x02;
constexpr std::uint16_t kEnglishUs = 0x0409;

// Low byte first, as every multi-byte USB and FunctionFS field is stored.
void PutLE16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLE32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Overwrites four bytes in place starting at `at`, which must already exist in the vector.
void SetLE32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The interface and its two endpoints for one speed.
void PutInterface(std::vector<std::uint8_t>& bytes, std::uint16_t maxPacket) {
    // Standard interface descriptor: length 9, interface 0, alternate setting 0, two endpoints,
    // the mass-storage class triple, and string index 1, the one string FunctionStrings supplies.
    bytes.insert(bytes.end(), {9, kInterfaceDescriptor, 0, 0, 2, kMassStorageClass, kScsiTransparent, kBulkOnly, 1});
    // Address 0x81 has the direction bit set for IN; 0x02 below has it clear for OUT.
    bytes.insert(bytes.end(), {7, kEndpointDescriptor, 0x81, kBulk});  // IN: ep1
    PutLE16(bytes, maxPacket);
    bytes.push_back(0);
    bytes.insert(bytes.end(), {7, kEndpointDescriptor, 0x02, kBulk});  // OUT: ep2
    PutLE16(bytes, maxPacket);
    bytes.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> MassStorageDescriptors() {
    std::vector<std::uint8_t> bytes;
    PutLE32(bytes, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    PutLE32(bytes, 0);  // length, set below
    PutLE32(bytes, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    // These counts are descriptors per speed, not bytes: one interface plus two endpoints.
    PutLE32(bytes, 3);  // full speed: interface and two endpoints
    PutLE32(bytes, 3);  // high speed: the same
    // Full-speed bulk packets are 64 bytes and high-speed 512; the block totals 20 header bytes
    // plus 2 × 23 descriptor bytes, 66 in all.
    PutInterface(bytes, 64);
    PutInterface(bytes, 512);
    SetLE32(bytes, 4, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

std::vector<std::uint8_t> FunctionStrings(std::string_view interfaceName) {
    std::vector<std::uint8_t> bytes;
    PutLE32(bytes, FUNCTIONFS_STRINGS_MAGIC);
    PutLE32(bytes, 0);  // length, set below
    PutLE32(bytes, 1);  // one string
    PutLE32(bytes, 1);  // in one language
    PutLE16(bytes, kEnglishUs);
    bytes.insert(bytes.end(), interfaceName.begin(), interfaceName.end());
    bytes.push_back(0);
    // Example: a 10-character name gives 16 header bytes, 2 for the language, 10 for the name and
    // 1 for its terminating zero, 29 in all.
    SetLE32(bytes, 4, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

}  // namespace usbdrive
