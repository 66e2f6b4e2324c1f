/*
 * Turns update-history entries into single JSON lines and back, appends them to the history file,
 * folds each attempt's "started" line into its end, and prints the table. ToJsonLine and
 * ReadHistory mirror each other: a key is written only when it has a value, and a missing or
 * mistyped key reads back as empty, -1 or nullopt. The result words come from one table used in
 * both directions, and the detail keys (refusal, step, cdb, sense, category) from AddDetail and
 * ReadDetail. ReadHistory sorts lines into entries, unreadable lines and lines of an unknown
 * schema, each by 1-based line number, and FoldAttempts works on its entries before
 * PrintHistoryTable shows them.
 */
#include "runlog/History.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>

#include "runlog/LogText.h"
#include "runlog/RecordFiles.h"
#include "platform/SystemWords.h"

namespace runlog {

namespace {

using nlohmann::json;

// A missing key and a value that is not a string both give the empty string, which callers cannot
// tell from an empty text.
std::string Text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// -1 for a missing key or a value that is not an integer: an adapter written as the string "2"
// reads as -1.
int Number(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : -1;
}

struct ResultName {
    HistoryResult result;
    const char* word;
};
// Searched linearly in both directions, so the order does not matter; Running has a word for the
// table, but ResultOfWord will not read it.
constexpr std::array<ResultName, 8> kResultNames{{
    {HistoryResult::Updated, "updated"},
    {HistoryResult::RevisionUnchanged, "revision-unchanged"},
    {HistoryResult::Declined, "declined"},
    {HistoryResult::Refused, "refused"},
    {HistoryResult::Failed, "failed"},
    {HistoryResult::Interrupted, "interrupted"},
    {HistoryResult::Started, "started"},
    {HistoryResult::Running, "running"},
}};

// The value of `key` named by the words of `name` (an enum's stable names, its values 0 to
// `last`); nullopt when the line has no such word.
template <typename Enum>
std::optional<Enum> Named(const json& object, const char* key, Enum last, const char* (*name)(Enum)) {
    // Tries each value from 0 to `last` by a cast, so the enum's values must run without gaps; an
    // empty or missing word skips the loop and gives nullopt.
    const std::string word = Text(object, key);
    for (int i = 0; !word.empty() && i <= static_cast<int>(last); ++i) {
        if (word == name(static_cast<Enum>(i))) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// "F3 0F 82": the bytes; empty when the text is not such a list.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Each byte takes three characters, two hex digits and a space: "F3 0F" gives F3 then 0F and a
    // trailing space is accepted, while "F30F" (a digit where the space belongs) or a lone "F"
    // gives an empty vector.
    for (std::size_t at = 0; at < text.size(); at += 3) {
        const int high = hextext::HexDigitValue(text[at]);
        const int low = at + 1 < text.size() ? hextext::HexDigitValue(text[at + 1]) : -1;
        if (high < 0 || low < 0 || (at + 2 < text.size() && text[at + 2] != ' ')) return {};
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::uint8_t SenseByte(const json& sense, const char* key) {
    const auto it = sense.find(key);
    // Only an unsigned integer up to 0xFF is taken; a negative, larger, fractional or missing
    // value becomes 0.
    return it != sense.end() && it->is_number_unsigned() && it->get<unsigned>() <= 0xFF ? it->get<std::uint8_t>() : 0;
}

// A refusal's kind or a failure's step, command and category, as the history's words.
void AddDetail(nlohmann::ordered_json& line, const HistoryEntry& e) {
    // Each key is added only when its value is set; sense goes with a cdb and never alone, which
    // ReadDetail relies on.
    if (e.refusal) line["refusal"] = update::RefusalKey(*e.refusal);
    if (e.step) line["step"] = update::StepKey(*e.step);
    if (!e.cdb.empty()) {
        line["cdb"] = HexBytes(e.cdb);
        line["sense"] = nlohmann::ordered_json{{"key", e.sense[0]}, {"asc", e.sense[1]}, {"ascq", e.sense[2]}};
    }
    if (e.category) line["category"] = protocol::CategoryKey(*e.category);
}

void ReadDetail(const json& object, HistoryEntry& e) {
    // The third argument is each enum's highest value, where Named's search ends.
    e.refusal = Named(object, "refusal", update::Refusal::DriveInUse, update::RefusalKey);
    e.step = Named(object, "step", update::FailedStep::FirmwareNotTaken, update::StepKey);
    e.category = Named(object, "category", protocol::ResultCategory::DeviceGone, protocol::CategoryKey);
    e.cdb = Bytes(Text(object, "cdb"));
    const auto sense = object.find("sense");
    // Sense is read only beside a cdb that decoded, so a line whose cdb is missing or unreadable
    // reads back with sense left at its zero default, like an entry that had no cdb.
    if (!e.cdb.empty() && sense != object.end() && sense->is_object()) {
        e.sense = {SenseByte(*sense, "key"), SenseByte(*sense, "asc"), SenseByte(*sense, "ascq")};
    }
}

}  // namespace

// "unknown" for a value outside the table; each of the eight enumerators has an entry.
const char* ResultWord(HistoryResult result) {
    for (const auto& name : kResultNames) {
        if (name.result == result) return name.word;
    }
    return "unknown";
}

std::optional<HistoryResult> ResultOfWord(std::string_view word, int schema) {
    // Lines of the older form said "unchanged"; in a schema-2 line that word matches nothing and
    // the line counts as unreadable.
    if (schema == 0 && word == "unchanged") return HistoryResult::RevisionUnchanged;
    for (const auto& name : kResultNames) {
        // Running is refused, so a file line saying "running" is not taken as an entry; only
        // FoldAttempts gives that result.
        if (name.word == word && name.result != HistoryResult::Running) return name.result;
    }
    return std::nullopt;
}

// ordered_json keeps the keys in the order written here. "drive" repeats adapter and target as
// text for people, while ReadHistory reads only the two numbers. Signature is written with any
// release source, even when empty, while attempt, started, key-id and trusted-comment are left out
// when empty.
std::string ToJsonLine(const HistoryEntry& e) {
    nlohmann::ordered_json line = {
        {"schema", kHistorySchema},
        {"time", e.time},
        {"drive", std::to_string(e.adapter) + ":" + std::to_string(e.target)},
        {"adapter", e.adapter},
        {"target", e.target},
        {"identification", e.identification},
        {"revisionBefore", e.revisionBefore},
        {"revisionAfter", e.revisionAfter},
        {"family", e.family},
        {"firmware", e.firmware},
        {"result", ResultWord(e.result)},
        {"message", e.message},
    };
    if (!e.attempt.empty()) line["attempt"] = e.attempt;
    if (!e.started.empty()) line["started"] = e.started;
    if (!e.releaseSource.empty()) {
        line["release-source"] = e.releaseSource;
        line["signature"] = e.signature;
        if (!e.keyId.empty()) line["key-id"] = e.keyId;
        if (!e.trustedComment.empty()) line["trusted-comment"] = e.trustedComment;
    }
    AddDetail(line, e);
    // Drive texts arrive already made printable; any other byte that is not UTF-8 is replaced
    // rather than failing the line.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The run stamp, " drive " and the drive number, the form IsAttemptOfRun matches.
std::string AttemptName(std::string_view run, int drive) {
    return std::string(run) + " drive " + std::to_string(drive);
}

// With run "R", "R drive 2" matches (9 characters, more than the 8 of "R" plus " drive "), while
// "R drive " does not, as nothing follows; an empty run matches no attempt.
bool IsAttemptOfRun(std::string_view attempt, std::string_view run) {
    constexpr std::string_view kDrive = " drive ";
    return !run.empty() && attempt.size() > run.size() + kDrive.size() && attempt.starts_with(run) &&
           attempt.substr(run.size()).starts_with(kDrive);
}

bool AppendHistory(const std::filesystem::path& file, const std::vector<HistoryEntry>& entries, std::ostream& errors) {
    // Nothing to write: success without touching the folder or the file.
    if (entries.empty()) return true;
    std::string text;
    // Every line is built before the file is opened, so a single fwrite carries them all.
    for (const auto& entry : entries) text += ToJsonLine(entry) + "\n";

    // Each failing step keeps its own reason: a later call would overwrite errno.
    std::string failure;
    if (file.has_parent_path()) {
        // PrepareStateFolder's reason is kept, and when it fails the file is not opened.
        if (const auto prepared = PrepareStateFolder(file.parent_path()); !prepared) {
            failure = "its folder is not safe to write (" + prepared.reason() + ")";
        }
    }
    if (failure.empty()) {
        RecordFile opened = OpenRecordFile(file, RecordFileUse::Append);
        if (!opened) {
            failure = opened.reason;
        } else {
            // A run killed while writing leaves a line without its end: start on a fresh one.
            if (std::fseek(opened.file, -1, SEEK_END) == 0 && std::fgetc(opened.file) != '\n') text.insert(0, "\n");
            // Cleared so that errno left by the seek and read just before is not reported; EIO is
            // reported when a failing call leaves errno at 0.
            errno = 0;
            // Seeking again is also what C streams require between the read above and a write.
            if (std::fseek(opened.file, 0, SEEK_END) != 0 ||
                std::fwrite(text.data(), 1, text.size(), opened.file) != text.size() || std::fflush(opened.file) != 0) {
                failure = platform::SystemWords(errno != 0 ? errno : EIO);
            }
            errno = 0;
            // The stream is closed even after a failed write; its own error is reported only when
            // nothing failed before it.
            if (std::fclose(opened.file) != 0 && failure.empty()) failure = platform::SystemWords(errno != 0 ? errno : EIO);
        }
    }
    // One line on `errors`, naming the file and the first failure; the return value tells the
    // caller as well.
    if (!failure.empty()) {
        errors << "mavrek: cannot write the update history " << file.string() << ": " << failure
               << "; the update itself is not affected\n"
               << std::flush;
    }
    return failure.empty();
}

// Line numbers count every line, empty ones too, though empty lines are skipped without a note;
// parsing without exceptions turns a broken line into a discarded value, which, like an array or a
// bare number, is not an object.
HistoryRead ReadHistory(std::istream& lines) {
    HistoryRead read;
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.empty()) continue;
        const json object = json::parse(line, nullptr, false);
        if (!object.is_object()) {
            read.unreadableLines.push_back(number);
            continue;
        }
        int schema = 0;  // the older form has none
        if (const auto it = object.find("schema"); it != object.end()) {
            // A schema that is not the integer 2 sets the line aside with its JSON text:
            // "schema":3 keeps 3, and "schema":"2" keeps the quoted "2". A line with no schema is
            // read as the older form.
            if (!it->is_number_integer() || it->get<std::int64_t>() != kHistorySchema) {
                read.otherSchemaLines.push_back({number, it->dump()});
                continue;
            }
            schema = kHistorySchema;
        }
        // A missing result word is empty, matches nothing and makes the line unreadable.
        const auto result = ResultOfWord(Text(object, "result"), schema);
        if (!result) {
            read.unreadableLines.push_back(number);
            continue;
        }
        HistoryEntry entry;
        entry.schema = schema;
        entry.result = *result;
        entry.time = Text(object, "time");
        // A missing adapter or target reads as -1 (see Number), unlike the 0 of a new entry.
        entry.adapter = Number(object, "adapter");
        entry.target = Number(object, "target");
        entry.identification = Text(object, "identification");
        entry.revisionBefore = Text(object, "revisionBefore");
        entry.revisionAfter = Text(object, "revisionAfter");
        entry.family = Text(object, "family");
        entry.firmware = Text(object, "firmware");
        entry.message = Text(object, "message");
        entry.attempt = Text(object, "attempt");
        entry.started = Text(object, "started");
        entry.releaseSource = Text(object, "release-source");
        entry.signature = Text(object, "signature");
        entry.keyId = Text(object, "key-id");
        entry.trustedComment = Text(object, "trusted-comment");
        ReadDetail(object, entry);
        read.entries.push_back(std::move(entry));
    }
    return read;
}

// Two passes: the first maps each attempt to the index of its last line, the second drops a
// Started line that a later line of its attempt ends. Lines [Started A, Updated B, Failed A] fold
// to [Updated B, Failed A], A's end staying where it was written; a Started line that is its
// attempt's last, or has no attempt, is kept and becomes Running or Interrupted.
std::vector<HistoryEntry> FoldAttempts(std::vector<HistoryEntry> entries, const std::optional<std::string>& runningRun) {
    std::unordered_map<std::string, std::size_t> lastOfAttempt;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].attempt.empty()) lastOfAttempt[entries[i].attempt] = i;
    }
    std::vector<HistoryEntry> folded;
    folded.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        HistoryEntry& entry = entries[i];
        if (entry.result == HistoryResult::Started) {
            if (!entry.attempt.empty() && lastOfAttempt[entry.attempt] > i) continue;  // a later line ends it
            const bool running = runningRun && IsAttemptOfRun(entry.attempt, *runningRun);
            // Only an attempt named for `runningRun` counts as going on now; with no running run,
            // each such line is Interrupted.
            entry.result = running ? HistoryResult::Running : HistoryResult::Interrupted;
            entry.message = running ? kRunningMessage : kInterruptedMessage;
        }
        folded.push_back(std::move(entry));
    }
    return folded;
}

// Builds every row as text first, so each column's width is known before any line is printed.
void PrintHistoryTable(const std::vector<HistoryEntry>& entries, std::ostream& out) {
    const std::vector<std::string> heading = {"TIME (UTC)", "DRIVE", "IDENTIFICATION", "BEFORE", "AFTER",
                                              "FAMILY", "FIRMWARE", "RESULT", "MESSAGE"};
    std::vector<std::vector<std::string>> rows{heading};
    for (const auto& e : entries) {
        // A release from a bundle shows who signed it beside its version.
        std::string firmware = e.firmware.empty() ? "-" : e.firmware;
        if (!e.releaseSource.empty()) {
            // Any other signature word, an empty one included, shows as unsigned.
            if (e.signature == "checked") firmware += " (key " + e.keyId + ")";
            else if (e.signature == "untrusted-key") firmware += " (untrusted key " + e.keyId + ")";
            else firmware += " (unsigned)";
        }
        // A refusal's kind and a failure's step (and how its command ended) beside the result.
        std::string result = ResultWord(e.result);
        if (e.refusal) result += std::string(" (") + update::RefusalKey(*e.refusal) + ")";
        if (e.step) {
            result += std::string(" (") + update::StepKey(*e.step);
            if (e.category) result += std::string(", ") + protocol::CategoryKey(*e.category);
            result += ")";
        }
        std::string time = e.time;
        // A stamp with 'T' at index 10 shows as date, space and time to the second, dropping the
        // fraction and the Z; shorter or other text shows as written.
        if (time.size() >= 19 && time[10] == 'T') time = time.substr(0, 10) + " " + time.substr(11, 8);
        rows.push_back({time, std::to_string(e.adapter) + ":" + std::to_string(e.target), e.identification,
                        e.revisionBefore.empty() ? "-" : e.revisionBefore, e.revisionAfter.empty() ? "-" : e.revisionAfter,
                        e.family.empty() ? "-" : e.family, firmware, result, e.message});
    }
    // Each width is the longest text of its column, heading included.
    std::vector<std::size_t> widths(heading.size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Each column but the last is padded to its width plus two spaces: with widths 5 and
            // 3, "ab" gets five spaces before the next cell.
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

}  // namespace runlog
