#include "runlog/RunRecorder.h"

#include <algorithm>
#include <sstream>

#include "runlog/LogText.h"
#include "runlog/ProgramFacts.h"
#include "package/TargetValues.h"
#include "messages/MessageTable.h"
#include "update/Updater.h"

namespace runlog {

namespace {

// The history's message for a declined question: the question and the answer given.
std::string DeclinedMessage(platform::Question question) {
    switch (question) {
        case platform::Question::SameVersion: return OneLine(messages::FormOf(messages::Message::SameQuestion).text) + " -> No";
        case platform::Question::OlderVersion: return OneLine(messages::FormOf(messages::Message::OlderQuestion).text) + " -> No";
        case platform::Question::AdministratorRights:
        case platform::Question::None: break;
    }
    return "declined -> No";
}

}  // namespace

RunRecorder::RunRecorder(RunLog& log, std::filesystem::path historyFile, std::ostream& errors,
                         std::ostream* explanationsOut)
    : log_(log), historyFile_(std::move(historyFile)), errors_(errors), explanationsOut_(explanationsOut) {}

void RunRecorder::Watch(const update::Updater& updater, std::string_view frontEnd) {
    updater_ = &updater;
    runStart_ = UtcTimestamp(std::chrono::system_clock::now());
    if (runStarted_) runStarted_(runStart_);
    log_.Write("mavrek " + std::string(kProgramVersion) + ", " + std::string(frontEnd) + ", started " + runStart_);
    log_.Write("firmware release: " + ReleaseDescription(updater.package.Record()));
    if (releaseSource_) log_.Write(ReleaseSourceLine(*releaseSource_));
    log_.Write("ASPI library: " + updater.transport.LibraryPath());
    log_.Flush();
}

void RunRecorder::Note(std::string_view line) {
    log_.Write(line);
    log_.Flush();
}

void RunRecorder::Detach() {
    TakeExplanations();
    if (tally_.updateStarted) Conclude("interrupted", "");
    updater_ = nullptr;
}

void RunRecorder::Finish(std::string_view outcome) {
    if (finished_) return;
    finished_ = true;
    Detach();
    log_.Write("end: " + std::string(outcome));
    log_.Close();
}

// --- Shell -------------------------------------------------------------------------------

platform::MessageAnswer RunRecorder::ShowMessage(const platform::MessageBox& box) {
    // Drive bytes can reach a message (a revision): the log keeps them printable.
    const std::string text = PrintableText(OneLine(box.text));
    log_.Flush();  // what led here is on disk before the box waits for anyone
    const platform::MessageAnswer answer = shell_->ShowMessage(box);
    log_.Write("message " + CaptionOf(box) + ": " + text + " -> " + AnswerName(answer));
    TakeExplanations();
    log_.Flush();
    return answer;
}

void RunRecorder::WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick) {
    log_.Write("wait " + std::to_string(ticks) + " ticks");
    log_.Flush();
    shell_->WaitTicks(ticks, eachTick);
}

void RunRecorder::SetDriveLine(int index, std::string_view text) {
    log_.Write("drive " + std::to_string(index) + " now identifies as \"" + PrintableText(text) + "\"");
    shell_->SetDriveLine(index, text);
}

void RunRecorder::RequestWindowClose() {
    log_.Write("window close requested");
    shell_->RequestWindowClose();
}

void RunRecorder::RequestQuit() {
    TakeExplanations();  // the library is released right after this
    log_.Write("end of the program requested");
    log_.Flush();
    shell_->RequestQuit();
}

// --- Commands ----------------------------------------------------------------------------

void RunRecorder::CommandExecuted(const aspi::SRB_ExecSCSICmd& block, bool completed,
                                  std::chrono::steady_clock::time_point started,
                                  std::chrono::steady_clock::time_point ended) {
    // Kept as bytes; the log's writer makes the line of it.
    CommandRecord record;
    record.adapter = block.SRB_HaId;
    record.target = block.SRB_Target;
    record.cdbLength = static_cast<std::uint8_t>(std::min<std::size_t>(block.SRB_CDBLen, aspi::kCdbSize));
    record.direction = block.SRB_Flags & (aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT);
    record.status = aspi::LoadStatus(&block);
    record.completed = completed;
    record.length = block.SRB_BufLen;
    std::copy_n(block.CDBByte, record.cdb.size(), record.cdb.begin());
    if (!completed) {
        std::copy_n(block.SenseArea, record.sense.size(), record.sense.begin());
        record.category = protocol::CategoryOf(record.status, block.SRB_HaStat, block.SRB_TargStat, record.sense);
    }
    record.took = ended - started;
    log_.Command(record, ended);
}

// --- Update record -------------------------------------------------------------------------

// --- Update events -------------------------------------------------------------------------

void RunRecorder::OnDriveFound(const update::DriveFound& found) {
    log_.Write("drive " + std::to_string(found.index) + " at adapter " + std::to_string(found.adapter) + " target " +
               std::to_string(found.target) + ": \"" + PrintableText(found.inquiry) + "\"");
}

void RunRecorder::OnDriveInUseAtStartup(const update::DriveInUseAtStartup& inUse) {
    log_.Write("drive " + std::to_string(inUse.drive) + " is in use (" + PrintableText(inUse.reason) +
               "): its identity was not written back, nothing more is sent to it, and its update will be refused");
}

void RunRecorder::OnUpdateStarted() {
    if (tally_.updateStarted) return;
    tally_.updateStarted = true;
    log_.Write("Update pressed");
}

void RunRecorder::OnSleepHold(const update::SleepHoldTaken& hold) {
    if (hold.held) {
        log_.Write("sleep and shutdown held off until the drives are done with: " + PrintableText(hold.note));
    } else {
        log_.Write("sleep and shutdown not held off (" + PrintableText(hold.note) + "); the update goes on");
    }
    log_.Flush();
}

void RunRecorder::OnDriveUpdateBegins(const update::DriveUpdateBegins& begins) {
    Attempt attempt;
    attempt.drive = begins.drive;
    attempt.entry.attempt = AttemptName(runStart_, begins.drive);
    attempt.entry.started = UtcTimestamp(std::chrono::system_clock::now());
    attempt.entry.adapter = begins.adapter;
    attempt.entry.target = begins.target;
    attempt.entry.identification = PrintableText(begins.identification);
    attempt.entry.revisionBefore = PrintableText(begins.revisionBefore);
    if (releaseSource_) {
        attempt.entry.releaseSource = PrintableText(releaseSource_->bundle);
        attempt.entry.signature = releaseSource_->signature;
        attempt.entry.keyId = releaseSource_->keyId;
        attempt.entry.trustedComment = PrintableText(releaseSource_->trustedComment);
    }
    log_.Write("update of drive " + std::to_string(begins.drive) + " begins");
    attempts_.push_back(std::move(attempt));
}

void RunRecorder::OnPhase(const update::PhaseBegins& phase) {
    log_.Write("update of drive " + std::to_string(phase.drive) + ": " + update::PhaseName(phase.phase));
    Attempt* attempt = AttemptOf(phase.drive);
    // From the first chunk on, the drive's flash changes: the attempt is on disk first, so that
    // a run killed during the download still shows in the history (as interrupted).
    if (phase.phase != update::Phase::Chunks || attempt == nullptr || attempt->downloadStarted) return;
    attempt->downloadStarted = true;
    HistoryEntry entry = attempt->entry;
    entry.time = UtcTimestamp(std::chrono::system_clock::now());
    entry.family = FamilyText();
    entry.firmware = FirmwareText();
    entry.result = "started";
    entry.message = "download started";
    log_.Write("update of drive " + std::to_string(attempt->drive) + ": download started");
    log_.Write("history: " + ToJsonLine(entry));
    log_.Flush();
    AppendToHistory({entry});
}

void RunRecorder::OnChunkWritten(const update::ChunkWritten& chunk) {
    // The first and the last chunk, and every tenth between: enough to see where a run stopped.
    if (chunk.chunk != 1 && chunk.chunk != chunk.count && chunk.chunk % 10 != 0) return;
    log_.Write("update of drive " + std::to_string(chunk.drive) + ": chunk " + std::to_string(chunk.chunk) + " of " +
               std::to_string(chunk.count) + " written");
}

void RunRecorder::OnDriveFlashed(const update::DriveFlashed& flashed) {
    Attempt* attempt = AttemptOf(flashed.drive);
    if (attempt == nullptr || attempt->flashed) return;
    attempt->flashed = true;
    attempt->entry.revisionAfter = PrintableText(flashed.revision);
    ++tally_.drivesFlashed;
}

void RunRecorder::OnDriveOutcome(const update::DriveOutcome& outcome) {
    using update::DriveResult;
    Attempt* attempt = AttemptOf(outcome.drive);
    const std::string now = UtcTimestamp(std::chrono::system_clock::now());
    if (attempt != nullptr) attempt->entry.time = now;
    switch (outcome.result) {
        case DriveResult::Updated: return;  // written with the run's end
        case DriveResult::RevisionUnchanged: {
            // The window shows what it always shows (some drives report their new revision only
            // after the computer restarts), but the record tells that the drive did not yet.
            const std::string line = "flashed, revision unchanged (" + PrintableText(outcome.revision) + ", expected " +
                                     PrintableText(outcome.expected) + "); restart the computer and check";
            if (attempt != nullptr) attempt->unchanged = line;
            tally_.revisionsUnchanged.push_back(line);
            log_.Write("drive " + std::to_string(outcome.drive) + ": " + line);
            return;
        }
        case DriveResult::Declined:
            if (attempt != nullptr) attempt->endedItself = true;
            tally_.declined = true;
            Conclude("declined", DeclinedMessage(outcome.question));
            return;
        case DriveResult::Refused:
        case DriveResult::Failed:
            if (attempt != nullptr) attempt->endedItself = true;
            tally_.failed = true;
            // The history tells a refusal (nothing of the firmware sent) from a failure.
            Conclude(update::ResultKey(outcome.result), PrintableText(OneLine(outcome.message)));
            return;
        case DriveResult::Interrupted:
            Conclude("interrupted", "");
            return;
    }
}

void RunRecorder::OnRunEnded(const update::RunEnded& ended) {
    using update::RunOutcome;
    switch (ended.outcome) {
        case RunOutcome::Updated:
        case RunOutcome::RevisionUnchanged:
            tally_.succeeded = true;
            Conclude("updated", PrintableText(OneLine(messages::FormOf(messages::Message::UpdateSucceeded).text)));
            return;
        case RunOutcome::NothingMatched: tally_.nothingMatched = true; return;
        case RunOutcome::Refused:
        case RunOutcome::Failed: tally_.failed = true; return;
        case RunOutcome::Declined:
        case RunOutcome::BatteryTooLow: return;
    }
}

RunRecorder::Attempt* RunRecorder::AttemptOf(int drive) {
    if (attempts_.empty() || attempts_.back().drive != drive) return nullptr;
    return &attempts_.back();
}

void RunRecorder::AppendToHistory(const std::vector<HistoryEntry>& entries) {
    if (historyFile_.empty()) return;
    // A history that cannot be written is told once; later lines are still tried.
    std::ostringstream untold;
    if (!AppendHistory(historyFile_, entries, historyFailed_ ? untold : errors_)) historyFailed_ = true;
}

std::string RunRecorder::FamilyText() const {
    if (updater_ == nullptr || updater_->family.FamilyLetter == 0) return "";
    return PrintableText({&updater_->family.FamilyLetter, 1});
}

std::string RunRecorder::FirmwareText() const {
    if (updater_ == nullptr) return "";
    return PrintableText(package::TargetVersionText(updater_->package.Record().TargetVersion));
}

void RunRecorder::Conclude(const std::string& result, const std::string& message) {
    const std::string time = UtcTimestamp(std::chrono::system_clock::now());
    std::vector<HistoryEntry> lines;
    for (auto& attempt : attempts_) {
        if (attempt.concluded) continue;
        attempt.concluded = true;
        HistoryEntry entry = attempt.entry;
        if (entry.time.empty()) entry.time = time;  // a drive's own end, when it had one
        entry.family = FamilyText();
        entry.firmware = FirmwareText();
        if (attempt.endedItself) {
            entry.result = result;
            entry.message = message;
        } else if (attempt.flashed && !attempt.unchanged.empty()) {
            entry.result = "unchanged";
            entry.message = attempt.unchanged;
        } else if (attempt.flashed) {
            // A drive flashed before a later drive's failure keeps its new firmware.
            entry.result = "updated";
            entry.message = result == "updated" ? message : "";
        } else {
            entry.result = result;
            entry.message = message;
        }
        lines.push_back(std::move(entry));
    }
    if (lines.empty()) return;
    for (const auto& entry : lines) log_.Write("history: " + ToJsonLine(entry));
    log_.Flush();
    AppendToHistory(lines);
}

void RunRecorder::NoteLeftOutDrives() {
    if (leftOutNoted_ || updater_ == nullptr || updater_->transport.LeftOutDrives.empty()) return;
    leftOutNoted_ = true;
    for (const std::uint32_t entry : updater_->transport.LeftOutDrives) {
        const std::string line = "CD/DVD drive at adapter " + std::to_string(entry >> 8 & 0xFF) + " target " +
                                 std::to_string(entry & 0xFF) +
                                 " left out: one run handles at most eight drives; it was not touched";
        log_.Write(line);
        if (explanationsOut_ != nullptr) *explanationsOut_ << "mavrek: " << line << "\n" << std::flush;
    }
}

void RunRecorder::NoteLibraryProblem() {
    if (libraryProblemNoted_ || updater_ == nullptr || updater_->transport.LibraryError().empty()) return;
    libraryProblemNoted_ = true;
    const std::string line = "the ASPI library was not loaded: " + PrintableText(updater_->transport.LibraryError());
    log_.Write(line);
    if (explanationsOut_ != nullptr) *explanationsOut_ << "mavrek: " << line << "\n" << std::flush;
}

void RunRecorder::TakeExplanations() {
    if (updater_ == nullptr) return;
    NoteLibraryProblem();
    NoteLeftOutDrives();
    const std::string text = updater_->transport.LayerExplanations();
    if (text.size() <= explanationsSeen_) return;
    std::size_t at = explanationsSeen_;
    explanationsSeen_ = text.size();
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = PrintableText(std::string_view(text).substr(at, end - at));
        if (!line.empty()) {
            log_.Write("ASPI layer: " + line);
            if (explanationsOut_ != nullptr) *explanationsOut_ << "  " << line << "\n" << std::flush;
        }
        at = end + 1;
    }
}

platform::Shell& RecordedShell(platform::Shell& frontEnd, RunRecorder* recorder) {
    if (recorder == nullptr) return frontEnd;
    recorder->SetShell(frontEnd);
    return *recorder;
}

update::UpdaterOptions RecordedOptions(update::UpdaterOptions options, RunRecorder* recorder) {
    if (recorder != nullptr) {
        options.transport.observer = recorder;
        options.transport.showsLayerExplanations = true;
        options.listeners.push_back(recorder);
    }
    return options;
}

}  // namespace runlog
