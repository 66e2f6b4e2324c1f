// The update history: one JSON object per line in history.jsonl, one line per drive that an
// update flashed or tried to, appended at the end of each update; and the table that
// `mavrek --history` prints from it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ResultCategory.h"
#include "update/UpdateEvents.h"

namespace runlog {

// The form of the lines this program writes; lines of the older form have no schema.
inline constexpr int kHistorySchema = 2;

// What became of a drive's update attempt. `Started`: its download began and no end is written
// yet; `Running` is never written, only shown for such an attempt of the run going on now.
enum class HistoryResult { Updated, RevisionUnchanged, Declined, Refused, Failed, Interrupted, Started, Running };

// The word of a result in the file and the table: the words of --json's drive-outcome result.
const char* ResultWord(HistoryResult result);
// The result a line's word names, in a line of `schema` (0: the older form, which said
// "unchanged" for a revision unchanged); nullopt for a word no line has.
std::optional<HistoryResult> ResultOfWord(std::string_view word, int schema);

struct HistoryEntry {
    int schema = kHistorySchema;  // 0: read from a line of the older form
    std::string time;            // when this drive's update ended, UTC
    std::string started;         // when this drive's update began, UTC (empty in older lines)
    int adapter = 0;
    int target = 0;
    std::string identification;  // the drive's INQUIRY text before the update
    std::string revisionBefore;
    std::string revisionAfter;   // empty when the drive was not identified again
    std::string family;          // the model family letter of the run
    std::string firmware;        // the target version the program carries
    HistoryResult result = HistoryResult::Updated;
    std::string message;         // for people: the message that ended this drive's update, on one line
    std::string attempt;         // one drive's update attempt, the same on its "started" line and its end
    // A release from a bundle (--release); all empty for the release the program carries.
    std::string releaseSource;   // the bundle as named
    std::string signature;       // "checked", "unsigned" or "untrusted-key"
    std::string keyId;
    std::string trustedComment;
    // Why a drive was refused, or where its update failed: the step, the command that failed
    // (if one did) with its sense key, ASC and ASCQ, and how that command ended (when known).
    std::optional<update::Refusal> refusal;
    std::optional<update::FailedStep> step;
    std::vector<std::uint8_t> cdb;
    std::array<std::uint8_t, 3> sense{};  // with a cdb only
    std::optional<protocol::ResultCategory> category;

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
    struct OtherSchema {
        std::size_t line = 0;  // 1-based
        std::string schema;    // as the line has it
        bool operator==(const OtherSchema&) const = default;
    };
    std::vector<HistoryEntry> entries;
    std::vector<std::size_t> unreadableLines;  // 1-based numbers of lines that are not entries
    std::vector<OtherSchema> otherSchemaLines;  // lines of a form this program does not know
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
