#include "app/terminal/HeadlessRun.h"

#include <exception>
#include <optional>

#include "app/WindowTexts.h"
#include "app/terminal/CheckView.h"
#include "app/terminal/JsonEvents.h"
#include "app/terminal/ProgressView.h"
#include "app/terminal/TerminalShell.h"
#include "runlog/StateFolder.h"

namespace terminal {

int ExitCodeOf(const runlog::UpdateTally& tally) {
    if (tally.succeeded) return tally.revisionsUnchanged.empty() ? kExitUpdated : kExitRevisionUnchanged;
    if (!tally.updateStarted) return kExitNothingUpdated;
    // Nothing matched, or a question answered No before any drive was flashed: nothing changed.
    // A No after an earlier drive was flashed leaves the drives at different firmware: a failure.
    if (tally.drivesFlashed == 0 && !tally.failed) return kExitNothingUpdated;
    return kExitFailed;
}

namespace {

std::string Summary(int code, const runlog::UpdateTally& tally) {
    switch (code) {
        case kExitUpdated: return "every matched drive was updated";
        case kExitFailed: return "the update failed or was refused";
        case kExitRevisionUnchanged: {
            std::string text;
            for (const auto& line : tally.revisionsUnchanged) text += (text.empty() ? "" : "; ") + line;
            return text;
        }
        default: return "nothing was updated";
    }
}

std::string CheckSummary(const std::optional<update::CheckEnded>& checked) {
    if (!checked || checked->wouldUpdate == 0) return "check: no drive would be updated; nothing was written";
    const int n = checked->wouldUpdate;
    return "check: " + std::to_string(n) + (n == 1 ? " drive" : " drives") + " would be updated; nothing was written";
}

// What failed before Update: an output whose write failed, or else one whose reader is seen to
// have gone. Empty: both are there.
std::string LostOutput(const std::string& failed, const std::function<bool(Output)>& readerGone, bool json) {
    if (!failed.empty() || !readerGone) return failed;
    if (readerGone(Output::Terminal)) return "the terminal output (standard error) was closed by its reader";
    if (json && readerGone(Output::Json)) return "the --json output (standard output) was closed by its reader";
    return {};
}

// The run's closing line in the log, the --json "finished" event and the last line.
void EndRun(TerminalShell& shell, runlog::RunRecorder& recorder, runlog::RunLog& log, std::optional<JsonEvents>& json,
            int code, const std::string& summary) {
    recorder.Finish(summary);
    if (json) json->Finished(code, summary, log.Failed() ? std::string() : log.Path().string());
    if (log.Path().empty() || log.Failed()) {
        shell.PrintLine("mavrek: " + summary);
    } else {
        shell.PrintLine("mavrek: " + summary + "; log: " + log.Path().string());
    }
}

}  // namespace

int RunHeadless(const CommandLine& commandLine, std::span<const std::uint8_t, package::kPackageSize> packageBytes,
                HeadlessSetup setup) {
    std::ostream& out = *setup.out;
    const auto start = std::chrono::system_clock::now();

    runlog::RunLog log(out);
    std::filesystem::path historyFile;
    if (commandLine.logFile) {
        historyFile = runlog::HistoryFileIn(setup.stateFolder, out);
        log.Open(*commandLine.logFile);
    } else if (setup.stateFolder.empty()) {
        out << "mavrek: " << runlog::kNoStateFolderReason << "; the run goes on without its log\n";
    } else {
        historyFile = runlog::OpenRunLogIn(log, setup.stateFolder, start);
    }

    TerminalShell shell(out, setup.outIsTerminal,
                        {commandLine.yes, commandLine.allowReinstall, commandLine.allowOlder}, setup.tick,
                        setup.pumpEvents);
    runlog::RunRecorder recorder(log, historyFile, out, &out);
    recorder.OnRunStart(std::move(setup.runStarted));
    // An output that fails before Update (a closed pipe, a full disk) stops the run there, since
    // whoever reads it would not see the update; once Update is pressed it costs that output,
    // never the update.
    bool updatePressed = false;
    std::string lostBeforeUpdate;      // which output failed before Update, and why
    std::string stoppedForLostOutput;  // the same, when it kept Update from being pressed
    shell.OnOutputLost([&](const std::string& reason) {
        if (!updatePressed) {
            if (lostBeforeUpdate.empty()) lostBeforeUpdate = "the terminal output (standard error) failed (" + reason + ")";
            return;
        }
        recorder.Note("the terminal output failed (" + reason + "); the run goes on, recorded in this log only");
    });
    if (!commandLine.ignorePower && !power::PowerCheckSwitchedOff()) setup.updater.readPower = setup.readPower;
    setup.updater.holdOffSleep = setup.holdOffSleep;
    // A write at start-up (an identity written back) is held off from signals as the update is.
    setup.updater.writingAtStartup = setup.updateRunning;
    const bool check = commandLine.mode == Mode::Check;
    setup.updater.checkOnly = check;
    ProgressView progress(shell, setup.tick);
    CheckView checkView(shell);
    setup.updater.listeners.push_back(check ? static_cast<update::UpdateListener*>(&checkView) : &progress);
    std::optional<JsonEvents> json;
    if (commandLine.json && setup.json != nullptr) {
        json.emplace(*setup.json);
        json->OnOutputLost([&](const std::string& reason) {
            if (!updatePressed) {
                if (lostBeforeUpdate.empty()) lostBeforeUpdate = "the --json output (standard output) failed (" + reason + ")";
                return;
            }
            recorder.Note("the --json output failed (" + reason + "); the run goes on without it");
        });
        setup.updater.listeners.push_back(&*json);
    }
    // The bundle's check ran before anything here: its verdict comes before any drive is
    // touched, and a refusal ends the run without loading the ASPI library.
    if (setup.bundle != nullptr) {
        for (const std::string& note : setup.bundle->notes) {
            shell.PrintLine("mavrek: " + note);
            recorder.Note(note);
        }
        if (setup.bundle->refusal) {
            const std::string line = setup.bundle->RefusalLine();
            shell.PrintLine("mavrek: " + line);
            recorder.Note(line);
            if (json) {
                json->ReleaseRefused(setup.bundle->bundle, setup.bundle->refusal->fault, setup.bundle->refusal->reason);
                json->Error("release-refused", line);
            }
            EndRun(shell, recorder, log, json, kExitNothingUpdated, "nothing was updated (exit code 2)");
            return kExitNothingUpdated;
        }
        for (const std::string& line : setup.bundle->acceptedLines) {
            shell.PrintLine("mavrek: " + line);
            recorder.Note(line);
        }
        if (json) json->Release(setup.bundle->source);
        recorder.SetReleaseSource(setup.bundle->source);
    }
    update::Updater updater(runlog::RecordedShell(shell, &recorder), packageBytes,
                            runlog::RecordedOptions(std::move(setup.updater), &recorder));
    recorder.Watch(updater, check ? "check" : "headless");

    int code = kExitNothingUpdated;
    std::optional<update::CheckEnded> checked;
    try {
        // As the window does while it is built: Update is enabled when there is a target version.
        if (!updater.VersionFieldText().empty()) shell.SetUpdateEnabled(true);
        const update::Preparation prepared = updater.PrepareAtStartup();
        if (json) {
            for (const std::uint32_t entry : updater.transport.LeftOutDrives) {
                json->DriveLeftOut(static_cast<int>(entry >> 8 & 0xFF), static_cast<int>(entry & 0xFF));
            }
        }
        if (!shell.QuitRequested()) {
            if (prepared == update::Preparation::NoDevice || prepared == update::Preparation::AspiUnavailable) {
                shell.PrintLine(std::string("mavrek: ") + app::kNoDeviceText + " Nothing was updated.");
            } else if (check) {
                // Nothing is written, so the update's guards around writes are not raised.
                if (prepared == update::Preparation::Ready) {
                    checked = updater.CheckUpdate({commandLine.allowReinstall, commandLine.allowOlder});
                }
            } else if (!shell.UpdateEnabled()) {
                shell.PrintLine("mavrek: Update is not enabled; nothing was updated.");
            } else if (const std::string lost = LostOutput(lostBeforeUpdate, setup.outputReaderGone, json.has_value());
                       !lost.empty()) {
                stoppedForLostOutput = lost;
            } else {
                updatePressed = true;
                if (setup.updateRunning) setup.updateRunning(true);
                updater.bbFlashClick();
            }
        }
        if (check) {
            // An output lost during a check cost what it says: the check's answer is not known
            // to whoever reads it.
            stoppedForLostOutput = LostOutput(lostBeforeUpdate, setup.outputReaderGone, json.has_value());
            code = !stoppedForLostOutput.empty()        ? kExitOutputLost
                   : checked && checked->wouldUpdate > 0 ? kExitUpdated
                                                         : kExitNothingUpdated;
        } else {
            code = stoppedForLostOutput.empty() ? ExitCodeOf(recorder.Tally()) : kExitOutputLost;
        }
    } catch (const std::exception& error) {
        shell.PrintLine(std::string("Error: ") + error.what());
        code = recorder.Tally().updateStarted ? kExitFailed : kExitNothingUpdated;
    } catch (...) {
        shell.PrintLine("Error: an unknown exception ended the run");
        code = recorder.Tally().updateStarted ? kExitFailed : kExitNothingUpdated;
    }
    // Releases the ASPI library, unless the logic has already ended the program.
    if (!shell.QuitRequested()) updater.QuitApplication();

    std::string summary = check && code == kExitOutputLost
                              ? stoppedForLostOutput + " during the check; nothing was written"
                          : code == kExitOutputLost
                              ? stoppedForLostOutput + " before Update, so the update was not started; nothing was updated"
                          : check ? CheckSummary(checked)
                                  : Summary(code, recorder.Tally());
    if (const std::size_t leftOut = updater.transport.LeftOutDrives.size(); leftOut > 0) {
        summary += "; " + std::to_string(leftOut) + " CD/DVD drive" + (leftOut == 1 ? " was" : "s were") +
                   " left out beyond the eighth, untouched";
    }
    summary += " (exit code " + std::to_string(code) + ")";
    EndRun(shell, recorder, log, json, code, summary);
    // Lowered only now: the run's record and its last line are written.
    if (updatePressed && setup.updateRunning) setup.updateRunning(false);
    return code;
}

}  // namespace terminal
