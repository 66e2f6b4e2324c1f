// The program's command line. Without arguments it opens its window; everything else is for
// the terminal: the headless update and its flags, the history, help and version.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// Exit codes of the terminal modes, for scripts. The window ends with 0 on every path.
inline constexpr int kExitUpdated = 0;         // every matched drive updated, success shown
inline constexpr int kExitFailed = 1;          // an update started and failed or was refused
inline constexpr int kExitNothingUpdated = 2;  // no layer, no drive, nothing matched, a No;
                                               // --check: no drive would be updated
inline constexpr int kExitRevisionUnchanged = 3;  // flashed, but a drive came back with its old revision
inline constexpr int kExitUsage = 64;          // bad command line
inline constexpr int kExitOutputLost = 74;     // an output was closed or failed before Update; nothing updated

enum class Mode { Window, Headless, Check, History, Help, Version, Invalid };

struct CommandLine {
    Mode mode = Mode::Window;
    bool yes = false;             // answers the administrator prompt Yes
    bool allowReinstall = false;  // answers "The FW is the same ..." Yes
    bool allowOlder = false;      // answers "The FW is older ..." Yes
    // JSON Lines on standard output: the update's events, the history, the version, and the
    // refusal of a line that did not parse (or help) when "--json" itself is among its arguments.
    bool json = false;
    bool ignorePower = false;     // no battery check before the update
    std::optional<std::string> logFile;
    // --release: flash the release inside this signed bundle (a folder or a .tar.gz) instead
    // of the one the program carries, in the window or headless.
    std::optional<std::string> releaseBundle;
    std::vector<std::string> keyFiles;          // --key, each trusted besides the key folder's
    std::optional<std::string> keyFolder;       // --key-folder, instead of the installed one
    bool allowUnsigned = false;                 // flash an unsigned or untrusted bundle, with a warning
    std::string error;            // what is wrong, for Mode::Invalid
};

CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments);
CommandLine ParseCommandLine(int argc, const char* const* argv);

// Whether "--json" itself is among the arguments, read without parsing them: for a refusal
// before the line is read, or of a line that does not parse.
bool AsksForJson(const std::vector<std::string_view>& arguments);
bool AsksForJson(int argc, const char* const* argv);

void PrintUsage(std::ostream& out);
void PrintHelp(std::ostream& out);

}  // namespace terminal
