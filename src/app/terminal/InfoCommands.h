// The terminal's answers that touch no drive: the version and the update history.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "app/terminal/CommandLine.h"
#include "package/PackageLayout.h"

namespace terminal {

// "mavrek 2.9" and the firmware release the program carries.
int PrintVersion(std::ostream& out, std::span<const std::uint8_t, package::kPackageSize> packageBytes);

// history.jsonl of `stateFolder` as a table on `out`; problems on `errors`. `runningRun`: the
// run that holds the single-instance lock now, whose unfinished attempts show as running.
int PrintHistory(std::ostream& out, std::ostream& errors, const std::filesystem::path& stateFolder,
                 const std::optional<std::string>& runningRun = std::nullopt);

// The command line's answers that touch no drive (a bad command line, help, version, history),
// on standard output and standard error: the exit code; nothing when the command line asks for
// the window or a headless update.
std::optional<int> AnswerWithoutDrives(const CommandLine& commandLine,
                                       std::span<const std::uint8_t, package::kPackageSize> packageBytes);

}  // namespace terminal
