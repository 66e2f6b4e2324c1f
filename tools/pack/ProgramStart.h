// Starts a freshly written program once, with --version, to see that it runs and that it
// carries the release just written into it. Linux only: the bundle's program is a Linux one.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>

#include "pack/Result.h"

namespace packing {

// How long `--version` may take before the program counts as one that does not start.
inline constexpr int kVersionRunSeconds = 20;

// The line of `mavrek --version` that names the release: "firmware release: target version
// UB12," (or "(none)" for no target version), as the program prints it.
std::string ExpectedReleaseLine(const std::array<char, 4>& targetVersion);

// Writes `program` into a new private folder beside `besideOutput` (".<name>.start-XXXXXX"),
// runs it there with --version (standard input from /dev/null, the folder as its working
// folder), and removes the folder again. Refuses unless the program exits 0 within
// kVersionRunSeconds and its output holds ExpectedReleaseLine.
Result<Done> CheckProgramStarts(std::span<const std::uint8_t> program, const std::filesystem::path& besideOutput,
                                const std::array<char, 4>& targetVersion);

}  // namespace packing
