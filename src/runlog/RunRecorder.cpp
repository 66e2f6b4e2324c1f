#include "runlog/RunRecorder.h"

#include <algorithm>
#include <sstream>

#include "runlog/LogText.h"
#include "runlog/ProgramFacts.h"
#include "package/TargetValues.h"
#include "update/Messages.h"
#include "update/Updater.h"

namespace runlog {

namespace {

// A drive's list line is bytes 8 to 35 of its INQUIRY reply: the revision is its last four.
std::string RevisionOf(std::string_view line) {
    constexpr std::size_t kRevisionAt = 24;
    return line.size() >= kRevisionAt + 4 ? std::string(line.substr(kRevisionAt, 4)) : std::string();
}

}  // namespace

RunRecorder::RunRecorder(RunLog& log, std::filesystem::path historyFile, std::ostream& errors,
                         std::ostream* explanationsOut)
    : log_(log), historyFile_(std::move(historyFile)), errors_(errors), explanationsOut_(explanationsOut) {}

void RunRecorder::Watch(const update::Updater& updater, std::string_view frontEnd) {
    updater_ = &updater;
    runStart_ = UtcTimestamp(std::chrono::system_clock::now());
    log_.Write("mavrek " + std::string(kProgramVersion) + ", " + std::string(frontEnd) + ", started " + runStart_);
    log_.Write("firmware release: " + ReleaseDescription(updater.package.Record()));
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
    NoteUpdateStart();
    // Drive bytes can reach a message (a revision): the log keeps them printable.
    const std::string text = PrintableText(OneLine(box.text));
    const bool question = box.buttons == platform::MessageButtons::YesNo;
    // What a box without a choice says is recorded before it waits for anyone: a run that ends
    // while it is shown (the display lost, the program killed) keeps its history.
    if (!question) RecordOutcome(box, platform::MessageAnswer::Ok, text);
    log_.Flush();  // what led here is on disk before the box waits for anyone
    const platform::MessageAnswer answer = shell_->ShowMessage(box);
    log_.Write("message " + CaptionOf(box) + ": " + text + " -> " + AnswerName(answer));
    if (question) RecordOutcome(box, answer, text);
    TakeExplanations();
    log_.Flush();
    return answer;
}

void RunRecorder::RecordOutcome(const platform::MessageBox& box, platform::MessageAnswer answer,
                                const std::string& text) {
    if (!tally_.updateStarted) return;
    if (box.text == update::kUpdateSucceeded) {
        tally_.succeeded = true;
        Conclude("updated", text);
    } else if (box.buttons == platform::MessageButtons::YesNo) {
        if (answer == platform::MessageAnswer::No) {
            tally_.declined = true;
            Conclude("declined", text + " -> No");
        }
    } else if (box.text == update::kNothingMatched) {
        tally_.nothingMatched = true;
    } else {
        tally_.failed = true;
        Conclude("failed", text);
    }
}

void RunRecorder::WaitTicks(std::int32_t ticks) {
    log_.Write("wait " + std::to_string(ticks) + " ticks");
    log_.Flush();
    shell_->WaitTicks(ticks);
}

void RunRecorder::AddDriveLine(std::string_view text) {
    const std::size_t index = driveLines_.size();
    driveLines_.emplace_back(text);
    std::string line = "drive " + std::to_string(index);
    if (updater_ != nullptr && index < updater_->transport.DriveCount) {
        const std::uint32_t entry = updater_->transport.DriveTable[index];
        line += " at adapter " + std::to_string(entry >> 8 & 0xFF) + " target " + std::to_string(entry & 0xFF);
    }
    log_.Write(line + ": \"" + PrintableText(text) + "\"");
    shell_->AddDriveLine(text);
}

void RunRecorder::SetDriveLine(int index, std::string_view text) {
    log_.Write("drive " + std::to_string(index) + " now identifies as \"" + PrintableText(text) + "\"");
    if (index >= 0 && static_cast<std::size_t>(index) < driveLines_.size()) driveLines_[index] = std::string(text);
    if (tally_.updateStarted && !attempts_.empty() && attempts_.back().drive == index && !attempts_.back().flashed) {
        Attempt& attempt = attempts_.back();
        attempt.flashed = true;
        const std::string revision = RevisionOf(text);
        attempt.entry.revisionAfter = PrintableText(revision);
        ++tally_.drivesFlashed;
        // The window shows what it always shows (some drives report their new revision only
        // after the computer restarts), but the record tells that the drive did not yet.
        if (updater_ != nullptr && !package::RevisionIsTarget(revision, updater_->package.Targets())) {
            attempt.unchanged = "flashed, revision unchanged (" + attempt.entry.revisionAfter + ", expected " +
                                FirmwareText() + "); restart the computer and check";
            tally_.revisionsUnchanged.push_back(attempt.unchanged);
            log_.Write("drive " + std::to_string(index) + ": " + attempt.unchanged);
        }
    }
    shell_->SetDriveLine(index, text);
}

void RunRecorder::SelectDriveLine(int index) {
    NoteUpdateStart();
    // During the update, selecting a drive other than the one being handled takes the next one.
    if (tally_.updateStarted && (attempts_.empty() || attempts_.back().drive != index)) {
        Attempt attempt;
        attempt.drive = index;
        attempt.entry.attempt = runStart_ + " drive " + std::to_string(index);
        if (updater_ != nullptr && index >= 0 && index < updater_->transport.DriveCount) {
            const std::uint32_t entry = updater_->transport.DriveTable[index];
            attempt.entry.adapter = static_cast<int>(entry >> 8 & 0xFF);
            attempt.entry.target = static_cast<int>(entry & 0xFF);
        }
        if (index >= 0 && static_cast<std::size_t>(index) < driveLines_.size()) {
            attempt.entry.identification = PrintableText(driveLines_[index]);
            attempt.entry.revisionBefore = PrintableText(RevisionOf(driveLines_[index]));
        }
        log_.Write("update of drive " + std::to_string(index) + " begins");
        attempts_.push_back(std::move(attempt));
    }
    shell_->SelectDriveLine(index);
}

void RunRecorder::PrepareProgress() {
    // Every download procedure prepares the bar right before its first chunk: from here on the
    // drive's flash changes. The attempt is on disk first, so that a run killed during the
    // download still shows in the history (as interrupted).
    if (tally_.updateStarted && !attempts_.empty() && !attempts_.back().downloadStarted) {
        Attempt& attempt = attempts_.back();
        attempt.downloadStarted = true;
        HistoryEntry entry = attempt.entry;
        entry.time = UtcTimestamp(std::chrono::system_clock::now());
        entry.family = FamilyText();
        entry.firmware = FirmwareText();
        entry.result = "started";
        entry.message = "download started";
        log_.Write("update of drive " + std::to_string(attempt.drive) + ": download started");
        log_.Write("history: " + ToJsonLine(entry));
        log_.Flush();
        AppendToHistory({entry});
    }
    shell_->PrepareProgress();
}

void RunRecorder::SetUpdateEnabled(bool enabled) {
    NoteUpdateStart();
    shell_->SetUpdateEnabled(enabled);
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
    if (!completed) std::copy_n(block.SenseArea, record.sense.size(), record.sense.begin());
    record.took = ended - started;
    log_.Command(record, ended);
}

// --- Update record -------------------------------------------------------------------------

void RunRecorder::NoteUpdateStart() {
    if (tally_.updateStarted || updater_ == nullptr || !updater_->UpdateRunning()) return;
    tally_.updateStarted = true;
    log_.Write("Update pressed");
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
        entry.time = time;
        entry.family = FamilyText();
        entry.firmware = FirmwareText();
        if (attempt.flashed && !attempt.unchanged.empty()) {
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
    }
    return options;
}

}  // namespace runlog
