/*
 * Answers the command lines that need no drive (a refused line, help, the version and the
 * history), each as text for people or, with --json, as JSON Lines on standard output while the
 * sentences for people go to standard error. AnswerWithoutDrives picks the answer from the mode
 * and returns no value for the window, headless and check modes, which are left to its caller. The
 * history is read once into a HistoryFile, and both the table and the events are built from it, so
 * both show the same entries and the same left-out lines. Each JSON answer is written one line at
 * a time, and the first write that fails ends it with kExitOutputLost.
 */
#include "app/terminal/InfoCommands.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/terminal/CommandLine.h"
#include "app/terminal/JsonLine.h"
#include "package/FirmwarePackage.h"
#include "package/TargetValues.h"
#include "platform/InstanceLock.h"
#include "runlog/History.h"
#include "runlog/LogText.h"
#include "runlog/ProgramFacts.h"
#include "runlog/StateFolder.h"
#include "platform/SystemWords.h"

namespace terminal {

namespace {

// history.jsonl of a state folder as --history shows it, or why it cannot be read.
struct HistoryFile {
    std::filesystem::path path;
    // False with failureWord null means the file is absent, which is not a failure: the answer is
    // an empty history.
    bool exists = false;
    // When it cannot be read: a word for scripts and the sentence for people.
    const char* failureWord = nullptr;
    std::string failure;
    std::vector<runlog::HistoryEntry> entries;  // one per attempt, oldest first
    std::vector<std::size_t> unreadableLines;
    std::vector<runlog::HistoryRead::OtherSchema> otherSchemaLines;
};

HistoryFile ReadHistoryFile(const std::filesystem::path& stateFolder, const std::optional<std::string>& runningRun) {
    HistoryFile history;
    if (stateFolder.empty()) {
        history.failureWord = "no-state-folder";
        history.failure = std::string(runlog::kNoStateFolderReason) + ", so there is no history to show";
        return history;
    }
    history.path = stateFolder / runlog::kHistoryFileName;
    // Fills in the failure and returns a copy of history, so each refusal below is a single
    // return.
    const auto cannotRead = [&history](const std::string& why) {
        history.failureWord = "history-unreadable";
        history.failure = "cannot read " + history.path.string() + ": " + why;
        return history;
    };
    std::error_code error;
    const auto type = std::filesystem::status(history.path, error).type();
    // Tested before the error code, so an absent file gives an empty history, not a failure.
    if (type == std::filesystem::file_type::not_found) return history;
    // Anything but a regular file (a folder, a FIFO that would hold the read) is not a history.
    if (error) return cannotRead(error.message());
    if (type == std::filesystem::file_type::directory) return cannotRead("it is a folder, not a regular file");
    if (type != std::filesystem::file_type::regular) return cannotRead("it is not a regular file");
    history.exists = true;
    // Cleared so that a failed open reports its own errno; when errno stays 0, EIO is reported
    // instead.
    errno = 0;
    std::ifstream lines(history.path);
    if (!lines) return cannotRead(platform::SystemWords(errno != 0 ? errno : EIO));
    // Lines that do not parse, or carry another schema, are collected by the read, not fatal. Only
    // bad(), a failed read, refuses the whole file; an end of file is expected here.
    runlog::HistoryRead read = runlog::ReadHistory(lines);
    if (lines.bad()) return cannotRead(platform::SystemWords(errno != 0 ? errno : EIO));
    // runningRun is handed to FoldAttempts, which folds the file's lines into one entry per
    // attempt.
    history.entries = runlog::FoldAttempts(std::move(read.entries), runningRun);
    history.unreadableLines = std::move(read.unreadableLines);
    history.otherSchemaLines = std::move(read.otherSchemaLines);
    return history;
}

std::string UnreadableLineText(const HistoryFile& history, std::size_t line) {
    return history.path.string() + " line " + std::to_string(line) + " is not a history entry; left out";
}

std::string OtherSchemaText(const HistoryFile& history, const runlog::HistoryRead::OtherSchema& other) {
    return history.path.string() + " line " + std::to_string(other.line) + " has schema " + other.schema +
           ", which this mavrek does not read; left out";
}

void PrintProblems(const HistoryFile& history, std::ostream& errors) {
    for (const std::size_t line : history.unreadableLines) errors << "mavrek: " << UnreadableLineText(history, line) << "\n";
    for (const auto& other : history.otherSchemaLines) errors << "mavrek: " << OtherSchemaText(history, other) << "\n";
}

// A row of the history as an event: the fields of its line in history.jsonl, as the table
// reads them (a started attempt as running or interrupted), its own time as "recorded".
nlohmann::ordered_json HistoryEntryEvent(const runlog::HistoryEntry& entry) {
    nlohmann::ordered_json event = JsonLineOf("history-entry");
    // The entry is written as its history line and parsed back, so the event carries that line's
    // keys in that line's order. For example, schema, time and result become recorded and result
    // after the keys JsonLineOf put first.
    const nlohmann::ordered_json fields = nlohmann::ordered_json::parse(runlog::ToJsonLine(entry));
    for (const auto& [key, value] : fields.items()) {
        if (key == "schema") continue;  // the history file's, not this line's
        event[key == "time" ? "recorded" : key] = value;
    }
    return event;
}

nlohmann::ordered_json ProblemEvent(const char* problem, std::size_t line, const std::string& message) {
    nlohmann::ordered_json event = JsonLineOf("history-problem");
    event["problem"] = problem;
    event["line"] = line;
    event["message"] = message;
    return event;
}

// Standard output failed (closed by its reader, a full disk): said on `errors`.
int JsonOutputLost(std::ostream& errors, int error) {
    // An error of 0 means the failed write set no errno; the message then says only that the
    // stream failed.
    errors << "mavrek: the --json output (standard output) failed ("
           << (error != 0 ? platform::SystemWords(error) : std::string("the stream failed")) << ")\n";
    return kExitOutputLost;
}

// Writes every line while the output takes them: 0, or the exit code of a lost output.
int WriteJsonLines(std::ostream& out, std::ostream& errors, const std::vector<nlohmann::ordered_json>& lines) {
    for (const auto& line : lines) {
        // Cleared before each line, so the errno read after a failure belongs to that write. The
        // first failure stops the loop, and the lines after it are not written.
        errno = 0;
        if (!WriteJsonLine(out, line)) return JsonOutputLost(errors, errno);
    }
    return 0;
}

}  // namespace

int PrintVersion(std::ostream& out, std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
    const package::FirmwarePackage package(packageBytes);
    out << "mavrek " << runlog::kProgramVersion << "\n"
        << "firmware release: " << runlog::ReleaseDescription(package.Record()) << "\n";
    return 0;
}

int PrintVersionAsJson(std::ostream& out, std::ostream& errors,
                       std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
    const package::FirmwarePackage package(packageBytes);
    const package::VersionRecord& record = package.Record();
    const std::string target = package::TargetVersionText(record.TargetVersion);
    // A zero letter becomes JSON null below instead of a NUL character.
    const char edition = static_cast<char>(record.EditionLetter);
    nlohmann::ordered_json event = JsonLineOf("version");
    event["program"] = "mavrek";
    event["version"] = runlog::kProgramVersion;
    // The program without a release (the template) has no target version and no letter.
    event["target-version"] = target.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(runlog::PrintableText(target));
    event["edition-letter"] =
        edition == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(runlog::PrintableText({&edition, 1}));
    event["force-flag"] = record.ForceFlag;
    event["release"] = runlog::ReleaseDescription(record);
    return WriteJsonLines(out, errors, {event});
}

int PrintHistory(std::ostream& out, std::ostream& errors, const std::filesystem::path& stateFolder,
                 const std::optional<std::string>& runningRun) {
    const HistoryFile history = ReadHistoryFile(stateFolder, runningRun);
    // A folder, an unreadable file or no state folder gives exit code 1, with nothing written to
    // out.
    if (history.failureWord != nullptr) {
        errors << "mavrek: " << history.failure << "\n";
        return kExitFailed;
    }
    // An absent file is answered with exit code 0, naming the path it looked for.
    if (!history.exists) {
        out << "No update recorded yet (" << history.path.string() << " does not exist).\n";
        return 0;
    }
    if (history.entries.empty()) {
        out << "No update recorded yet in " << history.path.string() << ".\n";
    } else {
        runlog::PrintHistoryTable(history.entries, out);
    }
    // Left-out lines are reported on errors after the table and do not change the exit code 0.
    PrintProblems(history, errors);
    return 0;
}

int PrintHistoryAsJson(std::ostream& out, std::ostream& errors, const std::filesystem::path& stateFolder,
                       const std::optional<std::string>& runningRun) {
    const HistoryFile history = ReadHistoryFile(stateFolder, runningRun);
    if (history.failureWord != nullptr) {
        errors << "mavrek: " << history.failure << "\n";
        errno = 0;
        // The refusal goes to standard output as an error event as well; if that write fails, the
        // code becomes 74 instead of 1.
        if (!WriteErrorEvent(out, history.failureWord, history.failure)) return JsonOutputLost(errors, errno);
        return kExitFailed;
    }
    // The problems are told to people on errors and, below, again as history-problem events for
    // scripts.
    PrintProblems(history, errors);
    std::vector<nlohmann::ordered_json> lines;
    for (const auto& entry : history.entries) lines.push_back(HistoryEntryEvent(entry));
    for (const std::size_t line : history.unreadableLines) {
        lines.push_back(ProblemEvent("not-an-entry", line, UnreadableLineText(history, line)));
    }
    for (const auto& other : history.otherSchemaLines) {
        nlohmann::ordered_json event = ProblemEvent("unknown-schema", other.line, OtherSchemaText(history, other));
        event["line-schema"] = other.schema;
        lines.push_back(std::move(event));
    }
    // Always the last line, even when the file is absent (entries 0, file-exists false), so a
    // reader can tell a finished list from a cut-off one.
    nlohmann::ordered_json end = JsonLineOf("history-end");
    end["entries"] = history.entries.size();
    end["file"] = history.path.string();
    end["file-exists"] = history.exists;
    lines.push_back(std::move(end));
    return WriteJsonLines(out, errors, lines);
}

std::optional<int> AnswerWithoutDrives(const CommandLine& commandLine,
                                       std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
    switch (commandLine.mode) {
        case Mode::Invalid:
            std::cerr << "mavrek: " << commandLine.error << "\n";
            PrintUsage(std::cerr);
            // A lost output changes nothing here: the line is refused either way.
            if (commandLine.json) WriteErrorEvent(std::cout, "usage", commandLine.error);
            return kExitUsage;
        case Mode::Help:
            // Standard output with --json holds JSON Lines only; help is for people.
            PrintHelp(commandLine.json ? std::cerr : std::cout);
            return 0;
        case Mode::Version:
            return commandLine.json ? PrintVersionAsJson(std::cout, std::cerr, packageBytes)
                                    : PrintVersion(std::cout, packageBytes);
        case Mode::History: {
            // Only the run that holds the lock is still going on; the lock is asked, never taken.
            const auto running = platform::FindInstanceLockHolder(platform::InstanceLockPlacesOfEnvironment()).run;
            const auto stateFolder = runlog::DefaultStateFolder();
            return commandLine.json ? PrintHistoryAsJson(std::cout, std::cerr, stateFolder, running)
                                    : PrintHistory(std::cout, std::cerr, stateFolder, running);
        }
        // These modes need the drives, so the caller receives no exit code and goes on to run
        // them.
        case Mode::Window:
        case Mode::Headless:
        case Mode::Check:
            break;
    }
    return std::nullopt;
}

}  // namespace terminal
