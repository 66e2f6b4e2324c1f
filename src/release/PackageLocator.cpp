/*
 * Finds the firmware package in a built program's bytes in stages. FindAll scans for every
 * occurrence of the marker text, and FindPackageMarker demands exactly one occurrence with room
 * for the whole package behind it. LocateProgramPackage then reads the executable's layout,
 * requires the package span to sit inside one writable data range, and runs the package's own
 * well-formedness check. Each stage refuses with a message that names offsets in hex, and
 * LocatePackage keeps only the offset of a package that passed every stage.
 */
#include "release/PackageLocator.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "release/TextFormat.h"
#include "package/PackageCheck.h"
#include "package/PackageLayout.h"

namespace release {

std::vector<std::size_t> FindAll(std::span<const std::uint8_t> bytes, std::string_view needle) {
    std::vector<std::size_t> offsets;
    // An empty needle would match at every offset, and a needle longer than the bytes cannot
    // match; returning here also keeps the subtraction below from wrapping.
    if (needle.empty() || needle.size() > bytes.size()) return offsets;
    // memchr to the next first byte, memcmp for the rest: a program file is megabytes long.
    const std::uint8_t* const begin = bytes.data();
    // The last offset where a whole match can still begin; for 10 bytes and a 3-byte needle it is
    // 7.
    const std::size_t lastStart = bytes.size() - needle.size();
    std::size_t at = 0;
    while (at <= lastStart) {
        // The length lastStart - at + 1 limits memchr to offsets where a match can start, so the
        // memcmp that follows never reads past the end.
        const void* first = std::memchr(begin + at, needle.front(), lastStart - at + 1);
        if (first == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(first) - begin);
        if (std::memcmp(begin + at, needle.data(), needle.size()) == 0) offsets.push_back(at);
        // Advancing by one rather than by the needle's length keeps overlapping matches: "aa" in
        // "aaa" is found at 0 and at 1.
        ++at;
    }
    return offsets;
}

Result<std::size_t> FindPackageMarker(std::span<const std::uint8_t> file) {
    using R = Result<std::size_t>;
    // The marker is searched for as bare bytes; the quoted form is only for the messages.
    const std::string markerBytes = package::MarkerText();
    const std::string marker = "\"" + markerBytes + "\"";
    const std::vector<std::size_t> found = FindAll(file, markerBytes);
    if (found.empty()) {
        return R::Refuse("no package marker " + marker +
                         " in the file: not a Mavrek program, or one built without its firmware package");
    }
    if (found.size() > 1) {
        std::string where;
        // At most the first four offsets are listed, then "..." stands for the rest.
        for (std::size_t i = 0; i < found.size() && i < 4; ++i) where += (i ? ", " : "") + Hex(found[i]);
        if (found.size() > 4) where += ", ...";
        return R::Refuse("the package marker " + marker + " occurs " + std::to_string(found.size()) +
                         " times (at " + where + "); cannot tell which one is the package");
    }
    const std::size_t offset = found.front();
    // The subtraction cannot wrap, because every offset FindAll returns is below the file size.
    if (file.size() - offset < package::kPackageSize) {
        return R::Refuse("the package marker at " + Hex(offset) + " is followed by only " +
                         std::to_string(file.size() - offset) + " bytes of the file; the package needs " +
                         std::to_string(package::kPackageSize));
    }
    return R::Ok(offset);
}

Result<LocatedPackage> LocateProgramPackage(std::span<const std::uint8_t> file) {
    using R = Result<LocatedPackage>;
    const std::string refused = "not a Mavrek program: ";
    auto marker = FindPackageMarker(file);
    // A refusal from the marker search is passed on as it is, without the "not a Mavrek program"
    // prefix.
    if (!marker) return marker.Forward<LocatedPackage>();
    const std::size_t offset = marker.value();

    auto executable = ReadExecutable(file);
    if (!executable) return R::Refuse(refused + executable.reason());
    const auto& writable = executable.value().writableData;
    // The whole package must fit inside a single range; a package straddling two adjacent writable
    // ranges is refused.
    if (std::none_of(writable.begin(), writable.end(),
                     [&](const FileRange& part) { return part.Holds(offset, package::kPackageSize); })) {
        return R::Refuse(refused + "the package marker at " + Hex(offset) + " does not lie, with the " +
                         std::to_string(package::kPackageSize) +
                         " bytes of the package behind it, in the writable data of this " +
                         executable.value().Description() + " file, where a Mavrek build keeps its package");
    }
    // The fixed-extent first<kPackageSize>() does not overrun, because FindPackageMarker already
    // proved that kPackageSize bytes follow the offset.
    if (const auto checked = package::CheckPackage(file.subspan(offset).first<package::kPackageSize>()); !checked) {
        return R::Refuse(refused + "in the package at " + Hex(offset) + ", " + checked.reason());
    }
    return R::Ok({offset, std::move(executable.value())});
}

Result<std::size_t> LocatePackage(std::span<const std::uint8_t> file) {
    auto located = LocateProgramPackage(file);
    if (!located) return located.Forward<std::size_t>();
    return Result<std::size_t>::Ok(located.value().offset);
}

}  // namespace release
