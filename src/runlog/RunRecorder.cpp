/*
 * Wires one run's recording parts to the logic and to a single RunLog, which every part writes to.
 * Watch writes the log's head and only then hands the transport to the message log. Finish ends
 * the run exactly once. RecordedShell and RecordedOptions put a recorder in front of a front end's
 * Shell and into the updater's options, or pass both through unchanged when there is no recorder.
 */
#include "runlog/RunRecorder.h"

#include <chrono>

#include "runlog/LogText.h"
#include "runlog/ProgramFacts.h"
#include "update/Updater.h"

namespace runlog {

RunRecorder::RunRecorder(RunLog& log, std::filesystem::path historyFile, std::ostream& errors,
                         std::ostream* explanationsOut)
    : log_(log),
      messages_(log, explanationsOut),
      commands_(log),
      updateLog_(log),
      history_(log, std::move(historyFile), errors) {}

void RunRecorder::SetReleaseSource(ReleaseSource source) {
    // The history is handed the source first, because the move on the next line leaves `source`
    // moved-from.
    history_.SetReleaseSource(source);
    releaseSource_ = std::move(source);
}

void RunRecorder::Watch(const update::Updater& updater, std::string_view frontEnd) {
    // One stamp serves the history, the start callback and the head line, so all three name the
    // same moment.
    const std::string runStart = UtcTimestamp(std::chrono::system_clock::now());
    history_.SetRun(runStart);
    if (runStarted_) runStarted_(runStart);
    log_.Write("mavrek " + std::string(kProgramVersion) + ", " + std::string(frontEnd) + ", started " + runStart);
    log_.Write("firmware release: " + ReleaseDescription(updater.package.Record()));
    if (releaseSource_) log_.Write(ReleaseSourceLine(*releaseSource_));
    log_.Write("ASPI library: " + updater.transport.LibraryPath());
    log_.Flush();
    messages_.TakeNotesOf(updater.transport);
}

void RunRecorder::Note(std::string_view line) {
    log_.Write(line);
    log_.Flush();
}

void RunRecorder::Detach() {
    messages_.Forget();
    history_.EndRun();
}

void RunRecorder::Finish(std::string_view outcome) {
    // A second Finish does nothing. Detach and the closing line come before Close because the log
    // ignores writes after it.
    if (finished_) return;
    finished_ = true;
    Detach();
    log_.Write("end: " + std::string(outcome));
    log_.Close();
}

platform::Shell& RecordedShell(platform::Shell& frontEnd, RunRecorder* recorder) {
    if (recorder == nullptr) return frontEnd;
    recorder->SetShell(frontEnd);
    return recorder->Shell();
}

update::UpdaterOptions RecordedOptions(update::UpdaterOptions options, RunRecorder* recorder) {
    if (recorder != nullptr) {
        options.transport.observer = &recorder->Commands();
        options.transport.showsLayerExplanations = true;
        // The recorder's listeners are appended after any already in the options, in the order
        // Listeners gives.
        for (auto* listener : recorder->Listeners()) options.listeners.push_back(listener);
    }
    return options;
}

}  // namespace runlog
