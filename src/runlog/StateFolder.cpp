#include "runlog/StateFolder.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "runlog/LogText.h"
#include "runlog/RunLog.h"

namespace runlog {

namespace {
constexpr std::string_view kRunLogPrefix = "run-";
constexpr std::string_view kRunLogSuffix = ".log";
}  // namespace

std::filesystem::path StateFolder(const char* xdgStateHome, const char* home) {
    // A relative XDG_STATE_HOME is invalid and ignored.
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return std::filesystem::path(xdgStateHome) / "mavrek";
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".local" / "state" / "mavrek";
    return {};
}

std::filesystem::path WindowsStateFolder(const char* localAppData) {
    if (localAppData == nullptr) return {};
    const std::filesystem::path folder(localAppData);
    // A relative folder would depend on where the program was started.
    if (!folder.is_absolute() || !folder.has_root_name()) return {};
    return folder / "Mavrek";
}

std::filesystem::path DefaultStateFolder() {
#ifdef _WIN32
    return WindowsStateFolder(std::getenv("LOCALAPPDATA"));
#else
    return StateFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
#endif
}

std::string RunLogFileName(std::chrono::system_clock::time_point start) {
    std::string stamp = UtcTimestamp(start);
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    return std::string(kRunLogPrefix) + stamp + std::string(kRunLogSuffix);
}

bool IsRunLogFileName(const std::string& name) {
    return name.size() > kRunLogPrefix.size() + kRunLogSuffix.size() && name.starts_with(kRunLogPrefix) &&
           name.ends_with(kRunLogSuffix);
}

std::filesystem::path NewRunLogPath(const std::filesystem::path& folder, std::chrono::system_clock::time_point start) {
    const std::string name = RunLogFileName(start);
    std::filesystem::path path = folder / name;
    std::error_code error;
    for (int n = 2; std::filesystem::exists(path, error) && n < 100; ++n) {
        path = folder / (name.substr(0, name.size() - kRunLogSuffix.size()) + "-" + std::to_string(n) +
                         std::string(kRunLogSuffix));
    }
    return path;
}

std::size_t KeepNewestRunLogs(const std::filesystem::path& folder, std::size_t keep) {
    std::error_code error;
    std::vector<std::string> logs;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (IsRunLogFileName(name) && it->is_regular_file(error)) logs.push_back(name);
    }
    if (logs.size() <= keep) return 0;
    // The names sort by start time; a "-2" suffix sorts after its plain twin.
    std::sort(logs.begin(), logs.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, a.size() - kRunLogSuffix.size()) < b.substr(0, b.size() - kRunLogSuffix.size());
    });
    std::size_t removed = 0;
    for (std::size_t i = 0; i + keep < logs.size(); ++i) {
        if (std::filesystem::remove(folder / logs[i], error)) ++removed;
    }
    return removed;
}

std::filesystem::path OpenRunLogIn(RunLog& log, const std::filesystem::path& stateFolder,
                                   std::chrono::system_clock::time_point start) {
    if (stateFolder.empty()) return {};
    if (log.Open(NewRunLogPath(stateFolder, start))) KeepNewestRunLogs(stateFolder);
    return stateFolder / kHistoryFileName;
}

}  // namespace runlog
