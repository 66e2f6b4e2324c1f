#include "runlog/History.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>

#include "runlog/RecordFiles.h"

namespace runlog {

namespace {

using nlohmann::json;

std::string Text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int Number(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : -1;
}

}  // namespace

std::string ToJsonLine(const HistoryEntry& e) {
    nlohmann::ordered_json line = {
        {"time", e.time},
        {"drive", std::to_string(e.adapter) + ":" + std::to_string(e.target)},
        {"adapter", e.adapter},
        {"target", e.target},
        {"identification", e.identification},
        {"revisionBefore", e.revisionBefore},
        {"revisionAfter", e.revisionAfter},
        {"family", e.family},
        {"firmware", e.firmware},
        {"result", e.result},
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
    // Drive texts arrive already made printable; any other byte that is not UTF-8 is replaced
    // rather than failing the line.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string AttemptName(std::string_view run, int drive) {
    return std::string(run) + " drive " + std::to_string(drive);
}

bool IsAttemptOfRun(std::string_view attempt, std::string_view run) {
    constexpr std::string_view kDrive = " drive ";
    return !run.empty() && attempt.size() > run.size() + kDrive.size() && attempt.starts_with(run) &&
           attempt.substr(run.size()).starts_with(kDrive);
}

bool AppendHistory(const std::filesystem::path& file, const std::vector<HistoryEntry>& entries, std::ostream& errors) {
    if (entries.empty()) return true;
    std::string text;
    for (const auto& entry : entries) text += ToJsonLine(entry) + "\n";

    // Each failing step keeps its own reason: a later call would overwrite errno.
    std::string failure;
    if (file.has_parent_path()) {
        if (const auto problem = PrepareStateFolder(file.parent_path())) failure = "its folder is not safe to write (" + *problem + ")";
    }
    if (failure.empty()) {
        RecordFile opened = OpenRecordFile(file, RecordFileUse::Append);
        if (!opened) {
            failure = opened.reason;
        } else {
            // A run killed while writing leaves a line without its end: start on a fresh one.
            if (std::fseek(opened.file, -1, SEEK_END) == 0 && std::fgetc(opened.file) != '\n') text.insert(0, "\n");
            errno = 0;
            if (std::fseek(opened.file, 0, SEEK_END) != 0 ||
                std::fwrite(text.data(), 1, text.size(), opened.file) != text.size() || std::fflush(opened.file) != 0) {
                failure = std::strerror(errno != 0 ? errno : EIO);
            }
            errno = 0;
            if (std::fclose(opened.file) != 0 && failure.empty()) failure = std::strerror(errno != 0 ? errno : EIO);
        }
    }
    if (!failure.empty()) {
        errors << "mavrek: cannot write the update history " << file.string() << ": " << failure
               << "; the update itself is not affected\n"
               << std::flush;
    }
    return failure.empty();
}

HistoryRead ReadHistory(std::istream& lines) {
    HistoryRead read;
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.empty()) continue;
        const json object = json::parse(line, nullptr, false);
        if (!object.is_object() || !object.contains("result")) {
            read.unreadableLines.push_back(number);
            continue;
        }
        HistoryEntry entry;
        entry.time = Text(object, "time");
        entry.adapter = Number(object, "adapter");
        entry.target = Number(object, "target");
        entry.identification = Text(object, "identification");
        entry.revisionBefore = Text(object, "revisionBefore");
        entry.revisionAfter = Text(object, "revisionAfter");
        entry.family = Text(object, "family");
        entry.firmware = Text(object, "firmware");
        entry.result = Text(object, "result");
        entry.message = Text(object, "message");
        entry.attempt = Text(object, "attempt");
        entry.started = Text(object, "started");
        entry.releaseSource = Text(object, "release-source");
        entry.signature = Text(object, "signature");
        entry.keyId = Text(object, "key-id");
        entry.trustedComment = Text(object, "trusted-comment");
        read.entries.push_back(std::move(entry));
    }
    return read;
}

std::vector<HistoryEntry> FoldAttempts(std::vector<HistoryEntry> entries, const std::optional<std::string>& runningRun) {
    std::unordered_map<std::string, std::size_t> lastOfAttempt;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].attempt.empty()) lastOfAttempt[entries[i].attempt] = i;
    }
    std::vector<HistoryEntry> folded;
    folded.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        HistoryEntry& entry = entries[i];
        if (entry.result == "started") {
            if (!entry.attempt.empty() && lastOfAttempt[entry.attempt] > i) continue;  // a later line ends it
            const bool running = runningRun && IsAttemptOfRun(entry.attempt, *runningRun);
            entry.result = running ? "running" : "interrupted";
            entry.message = running ? kRunningMessage : kInterruptedMessage;
        }
        folded.push_back(std::move(entry));
    }
    return folded;
}

void PrintHistoryTable(const std::vector<HistoryEntry>& entries, std::ostream& out) {
    const std::vector<std::string> heading = {"TIME (UTC)", "DRIVE", "IDENTIFICATION", "BEFORE", "AFTER",
                                              "FAMILY", "FIRMWARE", "RESULT", "MESSAGE"};
    std::vector<std::vector<std::string>> rows{heading};
    for (const auto& e : entries) {
        // A release from a bundle shows who signed it beside its version.
        std::string firmware = e.firmware.empty() ? "-" : e.firmware;
        if (!e.releaseSource.empty()) {
            if (e.signature == "checked") firmware += " (key " + e.keyId + ")";
            else if (e.signature == "untrusted-key") firmware += " (untrusted key " + e.keyId + ")";
            else firmware += " (unsigned)";
        }
        std::string time = e.time;
        if (time.size() >= 19 && time[10] == 'T') time = time.substr(0, 10) + " " + time.substr(11, 8);
        rows.push_back({time, std::to_string(e.adapter) + ":" + std::to_string(e.target), e.identification,
                        e.revisionBefore.empty() ? "-" : e.revisionBefore, e.revisionAfter.empty() ? "-" : e.revisionAfter,
                        e.family.empty() ? "-" : e.family, firmware, e.result, e.message});
    }
    std::vector<std::size_t> widths(heading.size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

}  // namespace runlog
