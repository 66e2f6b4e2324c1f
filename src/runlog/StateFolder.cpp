/*
 * Finds the per-user state folder, names each run's log after its UTC start stamp, and recognises
 * exactly those names, so pruning keeps the newest logs and leaves every other file alone.
 * OpenRunLogIn ties these together. It prepares the folder, tries the numbered names of one moment
 * until a new file is created, and prunes only once the log has opened. HistoryFileIn makes the
 * same folder check for a run whose log lives elsewhere.
 */
#include "runlog/StateFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "runlog/LogText.h"
#include "runlog/RecordFiles.h"
#include "runlog/RunLog.h"

namespace runlog {

namespace {
constexpr std::string_view kRunLogPrefix = "run-";
constexpr std::string_view kRunLogSuffix = ".log";
// The start stamp's shape in a run log's name, 'd' standing for a digit.
constexpr std::string_view kStampShape = "dddd-dd-ddTdd-dd-dd.dddZ";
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
    // Colons become dashes, as in the header's example name, so the name holds no character a file
    // system refuses.
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    return std::string(kRunLogPrefix) + stamp + std::string(kRunLogSuffix);
}

bool IsRunLogFileName(const std::string& name) {
    constexpr std::size_t kMostSuffixDigits = 9;
    if (!name.starts_with(kRunLogPrefix) || !name.ends_with(kRunLogSuffix)) return false;
    // The text between "run-" and ".log"; both checks above have passed, so the subtraction cannot
    // go below zero.
    const std::string_view middle =
        std::string_view(name).substr(kRunLogPrefix.size(), name.size() - kRunLogPrefix.size() - kRunLogSuffix.size());
    if (middle.size() < kStampShape.size()) return false;
    // Each 'd' needs a digit and every other character must match exactly:
    // "2026-12-13T03-05-12.345Z" passes, and a colon in place of a dash fails.
    for (std::size_t i = 0; i < kStampShape.size(); ++i) {
        const bool digit = middle[i] >= '0' && middle[i] <= '9';
        if (kStampShape[i] == 'd' ? !digit : middle[i] != kStampShape[i]) return false;
    }
    const std::string_view suffix = middle.substr(kStampShape.size());
    if (suffix.empty()) return true;
    // After the stamp only "-N" may follow, N being one to nine digits: "...345Z-2" passes, while
    // "...345Z-" and "...345Z2" fail. Nine digits also keep N within what std::stoul in SortKey
    // can hold.
    const std::string_view digits = suffix.substr(1);
    return suffix[0] == '-' && !digits.empty() && digits.size() <= kMostSuffixDigits &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::filesystem::path RunLogPath(const std::filesystem::path& folder, std::chrono::system_clock::time_point start,
                                 int number) {
    const std::string name = RunLogFileName(start);
    // Numbers 1 and below give the plain name; 3 gives "run-<stamp>-3.log".
    if (number <= 1) return folder / name;
    return folder / (name.substr(0, name.size() - kRunLogSuffix.size()) + "-" + std::to_string(number) +
                     std::string(kRunLogSuffix));
}

namespace {

// A run log's place in time: its stamp, then its number among the logs of that millisecond.
std::pair<std::string, unsigned long> SortKey(const std::string& name) {
    const std::string stem = name.substr(0, name.size() - kRunLogSuffix.size());
    const std::size_t stampEnd = kRunLogPrefix.size() + kStampShape.size();
    // Only names that passed IsRunLogFileName reach here, so the stem is the fixed-length stamp,
    // optionally followed by '-' and digits. A plain name counts as number 1 and sorts before its
    // "-2". Stamps of one fixed shape compare as strings in time order, and numbers compare as
    // values, so "-10" follows "-9".
    const unsigned long number = stem.size() > stampEnd ? std::stoul(stem.substr(stampEnd + 1)) : 1;
    return {stem.substr(0, stampEnd), number};
}

}  // namespace

std::size_t KeepNewestRunLogs(const std::filesystem::path& folder, std::size_t keep) {
    std::error_code error;
    std::vector<std::string> logs;
    // Iteration stops at the first error, so a folder that cannot be read yields no names and
    // removes nothing.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // symlink_status: a link is never a run log, whatever it points at.
        std::error_code typeError;
        if (IsRunLogFileName(name) && it->symlink_status(typeError).type() == std::filesystem::file_type::regular) {
            logs.push_back(name);
        }
    }
    if (logs.size() <= keep) return 0;
    std::sort(logs.begin(), logs.end(),
              [](const std::string& a, const std::string& b) { return SortKey(a) < SortKey(b); });
    std::size_t removed = 0;
    // Removes the oldest size − keep names: with keep 50 and 53 logs, indexes 0 to 2 go. A removal
    // that fails is skipped and not counted.
    for (std::size_t i = 0; i + keep < logs.size(); ++i) {
        if (std::filesystem::remove(folder / logs[i], error)) ++removed;
    }
    return removed;
}

namespace {

std::string UnsafeFolderLine(const std::filesystem::path& folder, const std::string& problem, const char* without) {
    return "mavrek: the state folder " + folder.string() + " is not safe to write (" + problem +
           "); the run goes on without " + without;
}

}  // namespace

std::filesystem::path OpenRunLogIn(RunLog& log, const std::filesystem::path& stateFolder,
                                   std::chrono::system_clock::time_point start) {
    if (stateFolder.empty()) return {};
    if (const auto prepared = PrepareStateFolder(stateFolder); !prepared) {
        log.GoWithout(UnsafeFolderLine(stateFolder, prepared.reason(), "its log and history"));
        return {};
    }
    // A name that exists is never reused, whatever it is: the next number is tried.
    RecordFile opened;
    // Stops at the first name created, or at a failure other than the name existing; that failure
    // goes on to log.Open, which tells it.
    for (int number = 1; number <= kRunLogNamesPerMoment; ++number) {
        opened = OpenRecordFile(RunLogPath(stateFolder, start, number), RecordFileUse::CreateNew);
        if (opened || opened.error != EEXIST) break;
    }
    if (!opened && opened.error == EEXIST) {
        opened.reason = "all " + std::to_string(kRunLogNamesPerMoment) +
                        " names for a run log started at this moment are taken";
    }
    // Pruning runs only after this run's log opened, so the new log is among those kept. The
    // history path is returned even when the log failed, since the folder itself was prepared.
    if (log.Open(std::move(opened))) KeepNewestRunLogs(stateFolder);
    return stateFolder / kHistoryFileName;
}

std::filesystem::path HistoryFileIn(const std::filesystem::path& stateFolder, std::ostream& errors) {
    if (stateFolder.empty()) return {};
    if (const auto prepared = PrepareStateFolder(stateFolder); !prepared) {
        errors << UnsafeFolderLine(stateFolder, prepared.reason(), "its history") << "\n" << std::flush;
        return {};
    }
    return stateFolder / kHistoryFileName;
}

}  // namespace runlog
