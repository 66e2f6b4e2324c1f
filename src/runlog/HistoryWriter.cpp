/*
 * Turns the update's events into history entries. An Attempt opens when a drive's update begins, a
 * Started line is appended at its first chunk, and Conclude later writes every attempt still open
 * with one ending, each line going first to the run's log and then to the history file. Only the
 * newest attempt receives a drive's events. A drive flashed before another drive's end keeps
 * Updated, and a drive that declined, was refused or failed keeps its own result.
 */
#include "runlog/HistoryWriter.h"

#include <chrono>
#include <sstream>

#include "messages/MessageTable.h"
#include "runlog/LogText.h"
#include "runlog/OutcomeText.h"

namespace runlog {

namespace {

std::string Now() { return UtcTimestamp(std::chrono::system_clock::now()); }

// Why a drive was refused or where it failed, as the history keeps it.
void AddWhy(HistoryEntry& entry, const update::DriveOutcome& outcome) {
    // Refusal only for a refused drive; step, cdb, sense and category only for a failed one, and
    // sense only with a cdb.
    if (outcome.result == update::DriveResult::Refused) entry.refusal = outcome.refusal;
    if (outcome.result != update::DriveResult::Failed) return;
    entry.step = outcome.step;
    entry.cdb = outcome.cdb;
    if (!outcome.cdb.empty()) entry.sense = outcome.sense;
    entry.category = outcome.category;
}

}  // namespace

// Attempts still open end here: flashed ones as Updated or RevisionUnchanged, the rest as
// Interrupted; once OnRunEnded has concluded them, nothing is written.
void HistoryWriter::EndRun() { Conclude({HistoryResult::Interrupted, ""}); }

void HistoryWriter::OnDriveUpdateBegins(const update::DriveUpdateBegins& begins) {
    Attempt attempt;
    attempt.drive = begins.drive;
    // Named from the run stamp, so SetRun must come first; the entry's time stays empty until the
    // drive's end.
    attempt.entry.attempt = AttemptName(runStart_, begins.drive);
    attempt.entry.started = Now();
    attempt.entry.adapter = begins.adapter;
    attempt.entry.target = begins.target;
    attempt.entry.identification = PrintableText(begins.identification);
    attempt.entry.revisionBefore = PrintableText(begins.revisionBefore);
    attempt.entry.family = PrintableText(begins.family);
    attempt.entry.firmware = PrintableText(begins.firmware);
    if (releaseSource_) {
        attempt.entry.releaseSource = PrintableText(releaseSource_->bundle);
        attempt.entry.signature = releaseSource_->signature;
        attempt.entry.keyId = releaseSource_->keyId;
        attempt.entry.trustedComment = PrintableText(releaseSource_->trustedComment);
    }
    attempts_.push_back(std::move(attempt));
}

void HistoryWriter::OnPhase(const update::PhaseBegins& phase) {
    Attempt* attempt = AttemptOf(phase.drive);
    // From the first chunk on, the drive's flash changes: the attempt is on disk first, so that
    // a run killed during the download still shows in the history (as interrupted).
    if (phase.phase != update::Phase::Chunks || attempt == nullptr || attempt->downloadStarted) return;
    attempt->downloadStarted = true;
    // A copy, so the attempt's own entry keeps no time or result until Conclude fills them.
    HistoryEntry entry = attempt->entry;
    entry.time = Now();
    entry.result = HistoryResult::Started;
    entry.message = "download started";
    log_.Write("update of drive " + std::to_string(attempt->drive) + ": download started");
    log_.Write("history: " + ToJsonLine(entry));
    // Flushed before the file is appended, so the log holds the line even if the history write
    // fails.
    log_.Flush();
    Append({entry});
}

void HistoryWriter::OnDriveFlashed(const update::DriveFlashed& flashed) {
    Attempt* attempt = AttemptOf(flashed.drive);
    // A repeated flash event keeps the first revision read back.
    if (attempt == nullptr || attempt->flashed) return;
    attempt->flashed = true;
    attempt->entry.revisionAfter = PrintableText(flashed.revision);
}

void HistoryWriter::OnDriveOutcome(const update::DriveOutcome& outcome) {
    using update::DriveResult;
    Attempt* attempt = AttemptOf(outcome.drive);
    // The drive's own end time, which Conclude keeps in place of its shared stamp.
    if (attempt != nullptr) attempt->entry.time = Now();
    switch (outcome.result) {
        // Written by OnRunEnded or EndRun, together with any other open attempts.
        case DriveResult::Updated: return;  // written with the run's end
        case DriveResult::RevisionUnchanged:
            if (attempt != nullptr) attempt->unchanged = RevisionUnchangedLine(outcome);
            return;
        case DriveResult::Declined:
            if (attempt != nullptr) attempt->endedItself = true;
            // Conclude closes every open attempt, not only this drive's: earlier flashed drives
            // become Updated with no message.
            Conclude({HistoryResult::Declined, DeclinedLine(outcome.question)});
            return;
        case DriveResult::Refused:
        case DriveResult::Failed:
            if (attempt != nullptr) attempt->endedItself = true;
            // The history tells a refusal (nothing of the firmware sent) from a failure.
            Conclude({outcome.result == DriveResult::Refused ? HistoryResult::Refused : HistoryResult::Failed,
                      PrintableText(OneLine(outcome.message)), &outcome});
            return;
        // No attempt is marked as ending itself: flashed drives stay Updated and the rest become
        // Interrupted.
        case DriveResult::Interrupted:
            Conclude({HistoryResult::Interrupted, ""});
            return;
    }
}

void HistoryWriter::OnRunEnded(const update::RunEnded& ended) {
    if (ended.outcome != update::RunOutcome::Updated && ended.outcome != update::RunOutcome::RevisionUnchanged) return;
    Conclude({HistoryResult::Updated, PrintableText(OneLine(messages::FormOf(messages::Message::UpdateSucceeded).text))});
}

HistoryWriter::Attempt* HistoryWriter::AttemptOf(int drive) {
    // Only the newest attempt matches; an event for an earlier drive gets null and is ignored by
    // its caller.
    if (attempts_.empty() || attempts_.back().drive != drive) return nullptr;
    return &attempts_.back();
}

// With drive 1 flashed and drive 2 failed, a Failed ending writes drive 1 as Updated with an empty
// message, and drive 2 as Failed with the failure's message and why; one shared stamp fills only
// an empty time.
void HistoryWriter::Conclude(const Ending& ending) {
    const std::string time = Now();
    std::vector<HistoryEntry> lines;
    for (auto& attempt : attempts_) {
        if (attempt.concluded) continue;
        attempt.concluded = true;
        HistoryEntry entry = attempt.entry;
        if (entry.time.empty()) entry.time = time;  // a drive's own end, when it had one
        if (attempt.endedItself) {
            entry.result = ending.result;
            entry.message = ending.message;
            if (ending.outcome != nullptr) AddWhy(entry, *ending.outcome);
        } else if (attempt.flashed && !attempt.unchanged.empty()) {
            entry.result = HistoryResult::RevisionUnchanged;
            entry.message = attempt.unchanged;
        } else if (attempt.flashed) {
            // A drive flashed before a later drive's failure keeps its new firmware.
            entry.result = HistoryResult::Updated;
            entry.message = ending.result == HistoryResult::Updated ? ending.message : "";
        } else {
            entry.result = ending.result;
            entry.message = ending.message;
        }
        lines.push_back(std::move(entry));
    }
    // Every attempt was already concluded, so nothing goes to the log or the file.
    if (lines.empty()) return;
    for (const auto& entry : lines) log_.Write("history: " + ToJsonLine(entry));
    log_.Flush();
    Append(lines);
}

void HistoryWriter::Append(const std::vector<HistoryEntry>& entries) {
    if (file_.empty()) return;
    // A history that cannot be written is told once; later lines are still tried.
    std::ostringstream untold;
    // After a first failure, the message goes to a stream that is discarded, so `errors` is told
    // once; failed_ is not reset by a later success.
    if (!AppendHistory(file_, entries, failed_ ? untold : errors_)) failed_ = true;
}

}  // namespace runlog
