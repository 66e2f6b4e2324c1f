// The update history: one JSON object per line in history.jsonl, one line per drive that an
// update flashed or tried to, appended at the end of each update; and the table that
// `mavrek --history` prints from it.
#pragma once

#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace runlog {

struct HistoryEntry {
    std::string time;            // when this drive's update ended, UTC
    std::string started;         // when this drive's update began, UTC (empty in older lines)
    int adapter = 0;
    int target = 0;
    std::string identification;  // the drive's INQUIRY text before the update
    std::string revisionBefore;
    std::string revisionAfter;   // empty when the drive was not identified again
    std::string family;          // the model family letter of the run
    std::string firmware;        // the target version the program carries
    std::string result;          // "updated", "failed", "declined", "interrupted" or "started"; shown also "running"
    std::string message;         // the message that ended this drive's update, on one line
    std::string attempt;         // one drive's update attempt, the same on its "started" line and its end
    // A release from a bundle (--release); all empty for the release the program carries.
    std::string releaseSource;   // the bundle as named
    std::string signature;       // "checked", "unsigned" or "untrusted-key"
    std::string keyId;
    std::string trustedComment;

    bool operator==(const HistoryEntry&) const = default;
};

std::string ToJsonLine(const HistoryEntry& entry);

// The name of one drive's update attempt within a run (`run`: the run's start stamp), and
// whether an attempt belongs to a run.
std::string AttemptName(std::string_view run, int drive);
bool IsAttemptOfRun(std::string_view attempt, std::string_view run);

// Appends the entries to `file`, on a line of their own even when the last run was cut off
// mid-line. The file is created (mode 0600, its folder as PrepareStateFolder does) when it is
// missing; an existing one must be a regular file of the user's own, never a link. False,
// after one line on `errors`, when that fails.
bool AppendHistory(const std::filesystem::path& file, const std::vector<HistoryEntry>& entries, std::ostream& errors);

struct HistoryRead {
    std::vector<HistoryEntry> entries;
    std::vector<std::size_t> unreadableLines;  // 1-based numbers of lines that are not entries
};
HistoryRead ReadHistory(std::istream& lines);

// What an attempt left: a "started" entry gives way to the later entry of its attempt (which
// keeps its own place); one that no later entry ends is "running" when it belongs to
// `runningRun` (the run that holds the single-instance guard now), otherwise "interrupted".
inline constexpr const char* kInterruptedMessage = "the run ended during the download (killed, crashed or lost power)";
inline constexpr const char* kRunningMessage = "the update of this drive is going on now";
std::vector<HistoryEntry> FoldAttempts(std::vector<HistoryEntry> entries,
                                       const std::optional<std::string>& runningRun = std::nullopt);

// The entries as a table with a heading, oldest first.
void PrintHistoryTable(const std::vector<HistoryEntry>& entries, std::ostream& out);

}  // namespace runlog
