// What a program file's package holds, as `mavrek-pack show` reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "release/FrameHeader.h"
#include "pack/Result.h"
#include "package/PackageLayout.h"
#include "package/VersionRecord.h"

namespace packing {

struct PackageSummary {
    std::filesystem::path program;
    std::size_t markerOffset = 0;
    package::VersionRecord record;
    std::size_t rawUsed = 0;        // up to the raw slot's last non-zero byte
    std::string rawDigest;          // SHA-256 of those bytes
    bool framedSlotEmpty = true;
    FrameHeader frame;
    std::string frameDigest;        // SHA-256 of header and payload, when the frame fits its slot
    std::vector<std::string> warnings;
};

// Describes the package bytes (from the marker on) found at `markerOffset`.
PackageSummary SummarizePackage(std::span<const std::uint8_t, package::kPackageSize> bytes,
                                std::size_t markerOffset);

// Reads the program file, finds its package and describes it.
Result<PackageSummary> SummarizeProgram(const std::filesystem::path& program);

// The report, one field a line, warnings last.
std::string FormatSummary(const PackageSummary& summary);

}  // namespace packing
