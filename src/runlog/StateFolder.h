// Where the program keeps its record of runs: one log file per run, named by the run's start,
// and the update history, in the user's state folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>

namespace runlog {

inline constexpr std::size_t kKeptRunLogs = 50;
inline constexpr const char* kHistoryFileName = "history.jsonl";

// $XDG_STATE_HOME/mavrek when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/mavrek; empty when neither is known.
std::filesystem::path StateFolder(const char* xdgStateHome, const char* home);
// On Windows: %LOCALAPPDATA%\Mavrek when LOCALAPPDATA is an absolute path; empty otherwise.
std::filesystem::path WindowsStateFolder(const char* localAppData);
// The folder of the running system's rule.
std::filesystem::path DefaultStateFolder();

// What is missing when DefaultStateFolder() is empty, for a message.
#ifdef _WIN32
inline constexpr const char* kNoStateFolderReason = "LOCALAPPDATA is not set";
#else
inline constexpr const char* kNoStateFolderReason = "neither XDG_STATE_HOME nor HOME is set";
#endif

// "run-2026-12-13T03-05-12.345Z.log": sorts by start time, no characters a file system refuses.
std::string RunLogFileName(std::chrono::system_clock::time_point start);
// Exactly the names this program gives its run logs: RunLogFileName's, with an optional "-N"
// before ".log". Pruning removes nothing else.
bool IsRunLogFileName(const std::string& name);

// How many runs started in the same millisecond get a log of their own.
inline constexpr int kRunLogNamesPerMoment = 99;
// The `number`th name for a run started at `start`: the plain name for 1, then "-2", "-3"...
std::filesystem::path RunLogPath(const std::filesystem::path& folder, std::chrono::system_clock::time_point start,
                                 int number);

// Removes the oldest run logs of `folder` until `keep` are left; other files, links and names
// of other shapes stay. Returns the number removed; a file that cannot be removed is left (it
// costs room, not a run).
std::size_t KeepNewestRunLogs(const std::filesystem::path& folder, std::size_t keep = kKeptRunLogs);

class RunLog;

// Opens the log of a run started at `start` in `stateFolder` (a new file, never one that
// exists) and keeps the newest logs there. Returns the history file of that folder. Nothing is
// opened, and the result is empty, when `stateFolder` is empty, or, after one line through
// `log`, when the folder is not safe to write (PrepareStateFolder). A log that cannot be
// opened has said so through `log`.
std::filesystem::path OpenRunLogIn(RunLog& log, const std::filesystem::path& stateFolder,
                                   std::chrono::system_clock::time_point start);

// The history file of `stateFolder` for a run whose log goes elsewhere (--log): empty when
// `stateFolder` is empty, or, after one line on `errors`, when it is not safe to write.
std::filesystem::path HistoryFileIn(const std::filesystem::path& stateFolder, std::ostream& errors);

}  // namespace runlog
