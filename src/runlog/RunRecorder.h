// Records a run, whatever its front end: what a front end makes. It owns one part per record:
// the message log in front of the front end's Shell, the command log the transport reports to,
// and, listening to the update's events, the log of those events, the history writer and the
// tally the terminal's exit code comes from. What happened to a drive is taken from the events
// alone, never from a message's text or a widget call.
//
// Nothing it does can stop a run: a log or history that cannot be written is told once on the
// error stream and left.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runlog/CommandLog.h"
#include "runlog/HistoryWriter.h"
#include "runlog/MessageLog.h"
#include "runlog/ReleaseSource.h"
#include "runlog/RunLog.h"
#include "runlog/UpdateLog.h"
#include "runlog/UpdateTally.h"

namespace update {
class Updater;
struct UpdaterOptions;
}

namespace runlog {

class RunRecorder final {
public:
    // `historyFile` empty: no history. `explanationsOut`: where the ASPI layer's explanations
    // go besides the log (the terminal, or standard error for the window); may be nullptr.
    RunRecorder(RunLog& log, std::filesystem::path historyFile, std::ostream& errors, std::ostream* explanationsOut);

    // The front end's own Shell, which every call is passed to. Set before any call.
    void SetShell(platform::Shell& shell) { messages_.SetShell(shell); }
    // Told the run's start stamp, which names its attempts in the history, as Watch makes it
    // (the single-instance lock records it for the history to find the running run).
    void OnRunStart(std::function<void(const std::string&)> told) { runStarted_ = std::move(told); }
    // The logic being recorded; writes the head of the log and hands its transport to the
    // message log. Call before the start-up preparation runs.
    void Watch(const update::Updater& updater, std::string_view frontEnd);
    // The release comes from a bundle: the log's head says so, and every history line names it.
    // Call before Watch.
    void SetReleaseSource(ReleaseSource source);
    // The logic is about to go away: its last explanations are taken and an update that did
    // not reach its last message is recorded as interrupted. Later calls see no logic.
    void Detach();
    // A line of the front end's own.
    void Note(std::string_view line);
    // The end of the run: Detach, then the closing line; the log is closed.
    void Finish(std::string_view outcome);

    const UpdateTally& Tally() const { return tally_.Tally(); }

    platform::Shell& Shell() { return messages_; }
    drive::CommandObserver& Commands() { return commands_; }
    // The listeners, in the order they hear each event: the log's line comes before the
    // history's.
    std::vector<update::UpdateListener*> Listeners() { return {&updateLog_, &history_, &tally_}; }

private:
    RunLog& log_;
    MessageLog messages_;
    CommandLog commands_;
    UpdateLog updateLog_;
    HistoryWriter history_;
    TallyKeeper tally_;
    std::optional<ReleaseSource> releaseSource_;
    std::function<void(const std::string&)> runStarted_;
    bool finished_ = false;
};

// What a front end hands its logic: the front end's own Shell, or `recorder`'s message log in
// front of it (then set to pass every call on to it); and the options with `recorder` watching
// the commands, taking the ASPI layer's explanations and hearing the update's events.
platform::Shell& RecordedShell(platform::Shell& frontEnd, RunRecorder* recorder);
update::UpdaterOptions RecordedOptions(update::UpdaterOptions options, RunRecorder* recorder);

}  // namespace runlog
