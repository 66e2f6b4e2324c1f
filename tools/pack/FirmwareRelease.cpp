/*
 * Parses the target version and edition letter given as text, and checks a FirmwareRelease before
 * it is packed. CheckRelease refuses a raw image that overflows its slot or holds no code. When a
 * framed image is given, it passes it to CheckFramedImage, which refuses on size, signature and
 * header lengths in that order and adds its warnings to the same list. The version warnings come
 * last. A refusal stops at the first failing test, while warnings collect in the order the tests
 * run.
 */
#include "pack/FirmwareRelease.h"

#include <algorithm>
#include <span>

#include "release/FrameHeader.h"
#include "release/TextFormat.h"
#include "package/PackageLayout.h"

namespace packing {

namespace {

// An image is refused when it holds nothing that could be code: no bytes at all, or one byte
// value throughout (a file of zeros, an erased part read back as 0xFF). Flashing one would wipe
// the drive's firmware and leave it unable to start.
Result<Done> CheckHoldsFirmware(std::string_view what, std::span<const std::uint8_t> bytes) {
    using R = Result<Done>;
    // An empty image is refused before bytes.front() is read.
    if (bytes.empty()) return R::Refuse(std::string(what) + " is empty: it cannot be firmware");
    const std::uint8_t first = bytes.front();
    // A one-byte image counts as one value throughout and is refused. For example, 1048576 bytes
    // of 0xFF give a refusal saying that byte occurs 1048576 times.
    if (std::all_of(bytes.begin(), bytes.end(), [first](std::uint8_t b) { return b == first; })) {
        return R::Refuse(std::string(what) + " holds nothing but the byte " + Hex(first, 2) + ", " +
                         std::to_string(bytes.size()) + " times: it cannot be firmware");
    }
    return R::Ok({});
}

// Only ASCII '0' to '9', whatever the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Refusals of the framed image; warnings for a frame that is allowed but suspicious. Without
// its signature the header's lengths mean nothing, so the signature is checked first.
Result<Done> CheckFramedImage(const std::vector<std::uint8_t>& framed, std::vector<std::string>& warnings) {
    using R = Result<Done>;
    const std::string size = std::to_string(framed.size());
    // Size against the slot comes first, so an image too large for the slot is refused whatever
    // its header says.
    if (framed.size() > package::kFramedSlotSize) {
        return R::Refuse("the framed image is " + size + " bytes; the framed slot holds " +
                         std::to_string(package::kFramedSlotSize));
    }
    // This test comes before ReadFrameHeader, so the header is read only from an image at least
    // kFrameHeaderSize bytes long.
    if (framed.size() < package::kFrameHeaderSize) {
        return R::Refuse("the framed image is " + size + " bytes, shorter than its " +
                         std::to_string(package::kFrameHeaderSize) + "-byte header");
    }
    const FrameHeader header = ReadFrameHeader(framed);
    if (!header.HasSignature()) {
        return R::Refuse("the framed image does not begin with the signature \"" +
                         std::string(package::kFrameSignature) + "\" (" + std::to_string(header.signatureMatches) +
                         " of 14 bytes match): it is not a framed firmware image, and the program would refuse "
                         "to send it");
    }
    // The code relies on payloadLength and frameLength only after both the signature check and
    // FitsSlot have passed.
    if (!header.FitsSlot()) {
        return R::Refuse("the framed image's header gives a payload length of " +
                         std::to_string(header.payloadLength) + " (" + Hex(header.payloadLength) +
                         "); the frame is sent as " + std::to_string(header.downloadLength) +
                         " bytes, more than the framed slot's " + std::to_string(package::kFramedSlotSize));
    }
    if (framed.size() < header.frameLength) {
        return R::Refuse("the framed image is " + size + " bytes, but its header gives a frame of " +
                         std::to_string(header.frameLength) + " bytes (payload length " +
                         std::to_string(header.payloadLength) + " + 32): the file is cut short");
    }
    // The tests above keep this span inside framed. Only the payload, not the header, is tested
    // for a single byte value.
    const auto payload = std::span(framed).subspan(package::kFrameHeaderSize, header.payloadLength);
    if (Result<Done> holds = CheckHoldsFirmware("the framed image's payload", payload); !holds) return holds;
    // Bytes after downloadLength are allowed, with a warning.
    if (framed.size() > header.downloadLength) {
        warnings.push_back("the framed image is " + size + " bytes, longer than its frame of " +
                           std::to_string(header.frameLength) + " bytes; the bytes after " +
                           std::to_string(header.downloadLength) + " are never sent");
    }
    // An invalid identity gives a warning but does not refuse the release.
    if (!header.identity.IsValid()) {
        warnings.push_back("the framed image's identity " + HexBytes(header.identity.bytes) +
                           " is not valid (each value and its complement must add up to 255)");
    }
    return R::Ok({});
}

}  // namespace

Result<std::array<char, 4>> ParseTargetVersion(std::string_view text) {
    using R = Result<std::array<char, 4>>;
    std::array<char, 4> version{};
    // Empty text gives the all-zero array, which CheckRelease reads as no target version.
    if (text.empty()) return R::Ok(version);
    // The length counts bytes: "UB1" is refused with 3 characters, and a multi-byte character
    // counts as more than one.
    if (text.size() != version.size()) {
        return R::Refuse("the version \"" + Printable(text) + "\" has " + std::to_string(text.size()) +
                         " characters; it must have exactly 4 (model letter, series letter, two digits), "
                         "or be empty for no target version");
    }
    if (!std::all_of(text.begin(), text.end(), IsPrintableAscii)) {
        return R::Refuse("the version \"" + Printable(text) + "\" holds a character that is not printable ASCII");
    }
    // "UB12" becomes {'U','B','1','2'}, with no terminator.
    std::copy(text.begin(), text.end(), version.begin());
    return R::Ok(version);
}

Result<std::uint8_t> ParseEditionLetter(std::string_view text) {
    using R = Result<std::uint8_t>;
    // Empty text fails the size test before front() is read.
    if (text.size() != 1 || !IsPrintableAscii(text.front())) {
        return R::Refuse("the edition letter \"" + Printable(text) +
                         "\" must be exactly one printable ASCII character");
    }
    return R::Ok(static_cast<std::uint8_t>(text.front()));
}

Result<std::vector<std::string>> CheckRelease(const FirmwareRelease& release) {
    using R = Result<std::vector<std::string>>;
    std::vector<std::string> warnings;

    // Size first, then content, so an oversized image gets the slot message.
    if (release.raw.size() > package::kRawSlotSize) {
        return R::Refuse("the raw image is " + std::to_string(release.raw.size()) +
                         " bytes; the raw slot holds " + std::to_string(package::kRawSlotSize));
    }
    if (Result<Done> holds = CheckHoldsFirmware("the raw image", release.raw); !holds) {
        return holds.Forward<std::vector<std::string>>();
    }

    if (release.framed) {
        Result<Done> framed = CheckFramedImage(*release.framed, warnings);
        if (!framed) return framed.Forward<std::vector<std::string>>();
    } else {
        warnings.push_back("no framed image given: the framed slot is left zero; this build has no image "
                           "for drives that take the framed image (families B, D and L with 2 MiB of flash)");
    }

    const auto& version = release.targetVersion;
    // A zero first char means no target version, as ParseTargetVersion gives for empty text; the
    // digit test is then skipped.
    if (version[0] == 0) {
        warnings.push_back("no target version: the program will find no drive to update");
    } else if (!IsDigit(version[2]) || !IsDigit(version[3])) {
        warnings.push_back("the last two characters of the version \"" +
                           Printable(std::string_view(version.data(), version.size())) +
                           "\" are not digits; the version number taken from them is meaningless");
    }
    return R::Ok(std::move(warnings));
}

}  // namespace packing
