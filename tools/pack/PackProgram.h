// Writes a firmware release into a built program file, all or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "release/ExecutableFile.h"
#include "pack/Result.h"

namespace packing {

struct WriteRequest {
    std::filesystem::path program;
    std::filesystem::path raw;
    std::optional<std::filesystem::path> framed;
    std::string version;                 // 4 printable characters, or empty for no target
    std::optional<std::string> edition;  // one printable character; none: 0
    bool force = false;
};

struct WriteReport {
    std::filesystem::path program;  // the file written (a symbolic link is followed)
    std::size_t markerOffset = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;  // leftovers of an earlier interrupted run, removed
};

// A program file's bytes with the release written into their package.
struct PackedProgram {
    WriteReport report;
    ExecutableFile executable;  // what the program file's headers say
    std::vector<std::uint8_t> bytes;
};

// Reads `request.program` and writes the release into a copy of its bytes in memory; the file
// itself is not touched. Refuses what `PackProgram` refuses, a file that is not a Mavrek
// program among it (see LocateProgramPackage).
Result<PackedProgram> PackProgramCopy(const WriteRequest& request);

// Checks everything first and then replaces the program file in one rename, keeping its
// owner, group and mode. A program file the caller could not write is refused (see
// CheckCallerMayWrite). On a refusal the program file is left exactly as it was.
Result<WriteReport> PackProgram(const WriteRequest& request);

}  // namespace packing
