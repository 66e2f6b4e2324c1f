// The terminal's answers that touch no drive: the version and the update history, as text or
// with --json as JSON Lines.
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
// The same facts as one "version" event on `out`; a failed output on `errors` (exit code 74).
int PrintVersionAsJson(std::ostream& out, std::ostream& errors,
                       std::span<const std::uint8_t, package::kPackageSize> packageBytes);

// history.jsonl of `stateFolder` as a table on `out`; problems on `errors`. `runningRun`: the
// run that holds the single-instance lock now, whose unfinished attempts show as running.
int PrintHistory(std::ostream& out, std::ostream& errors, const std::filesystem::path& stateFolder,
                 const std::optional<std::string>& runningRun = std::nullopt);
// The same rows as "history-entry" events on `out`, each line left out as a "history-problem"
// event, then "history-end"; a history that cannot be read is one "error" event. The lines
// for people (problems, the failure) go to `errors` as with the table.
int PrintHistoryAsJson(std::ostream& out, std::ostream& errors, const std::filesystem::path& stateFolder,
                       const std::optional<std::string>& runningRun = std::nullopt);

// The command line's answers that touch no drive (a bad command line, help, version, history),
// on standard output and standard error: the exit code; nothing when the command line asks for
// the window, a headless update or a check. With --json standard output holds JSON Lines only:
// a bad line is one "error" event, and help goes to standard error.
std::optional<int> AnswerWithoutDrives(const CommandLine& commandLine,
                                       std::span<const std::uint8_t, package::kPackageSize> packageBytes);

}  // namespace terminal
