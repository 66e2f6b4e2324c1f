// Finds the firmware package in the bytes of a built program file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "release/ExecutableFile.h"
#include "release/Result.h"

namespace release {

// A built program is a few MiB (tens with debugging information); a file past this size is
// refused before it is read.
inline constexpr std::uint64_t kMaxProgramFileSize = 512 * 1024 * 1024;

// Offsets of every occurrence of `needle` in `bytes`, overlapping ones included.
std::vector<std::size_t> FindAll(std::span<const std::uint8_t> bytes, std::string_view needle);

// The file offset of the package marker, from the marker alone. Refuses when the marker is
// missing, when it occurs more than once (the package could not be told apart from the other
// occurrence), or when the package behind it would run past the end of the file.
Result<std::size_t> FindPackageMarker(std::span<const std::uint8_t> file);

struct LocatedPackage {
    std::size_t offset = 0;  // of the marker in the file
    ExecutableFile executable;
};

// The package of a Mavrek program file. A file counts only when all of these hold:
// - the marker occurs once and the package fits behind it (FindPackageMarker);
// - the file is a 64-bit ELF or PE executable, not cut short (ReadExecutable);
// - the whole package lies in the file's writable initialised data, where a build keeps it
//   (the marker bytes elsewhere, say among the constants of this tool, are only text);
// - the package is well formed (package::CheckPackage): the record as a build or this tool
//   writes it, and a template without a release holds nothing but its record.
Result<LocatedPackage> LocateProgramPackage(std::span<const std::uint8_t> file);

// LocateProgramPackage's offset alone.
Result<std::size_t> LocatePackage(std::span<const std::uint8_t> file);

}  // namespace release
