#include "app/terminal/HeadlessRun.h"

#include <exception>
#include <optional>

#include "app/WindowTexts.h"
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
    // A closed pipe or a full disk costs the terminal's lines, never the update.
    shell.OnOutputLost([&recorder](const std::string& reason) {
        recorder.Note("the terminal output failed (" + reason + "); the run goes on, recorded in this log only");
    });
    if (!commandLine.ignorePower && !power::PowerCheckSwitchedOff()) setup.updater.readPower = setup.readPower;
    setup.updater.holdOffSleep = setup.holdOffSleep;
    ProgressView progress(shell, setup.tick);
    setup.updater.listeners.push_back(&progress);
    std::optional<JsonEvents> json;
    if (commandLine.json && setup.json != nullptr) {
        json.emplace(*setup.json);
        json->OnOutputLost([&recorder](const std::string& reason) {
            recorder.Note("the --json output failed (" + reason + "); the run goes on without it");
        });
        setup.updater.listeners.push_back(&*json);
    }
    update::Updater updater(runlog::RecordedShell(shell, &recorder), packageBytes,
                            runlog::RecordedOptions(std::move(setup.updater), &recorder));
    recorder.Watch(updater, "headless");

    int code = kExitNothingUpdated;
    try {
        // As the window does while it is built: Update is enabled when there is a target version.
        if (!updater.VersionFieldText().empty()) shell.SetUpdateEnabled(true);
        const update::Preparation prepared = updater.PrepareAtStartup();
        if (!shell.QuitRequested()) {
            if (prepared == update::Preparation::NoDevice || prepared == update::Preparation::AspiUnavailable) {
                shell.PrintLine(std::string("mavrek: ") + app::kNoDeviceText + " Nothing was updated.");
            } else if (!shell.UpdateEnabled()) {
                shell.PrintLine("mavrek: Update is not enabled; nothing was updated.");
            } else {
                if (setup.updateRunning) setup.updateRunning(true);
                updater.bbFlashClick();
            }
        }
        code = ExitCodeOf(recorder.Tally());
    } catch (const std::exception& error) {
        shell.PrintLine(std::string("Error: ") + error.what());
        code = recorder.Tally().updateStarted ? kExitFailed : kExitNothingUpdated;
    } catch (...) {
        shell.PrintLine("Error: an unknown exception ended the run");
        code = recorder.Tally().updateStarted ? kExitFailed : kExitNothingUpdated;
    }
    // Releases the ASPI library, unless the logic has already ended the program.
    if (!shell.QuitRequested()) updater.QuitApplication();

    std::string summary = Summary(code, recorder.Tally());
    if (const std::size_t leftOut = updater.transport.LeftOutDrives.size(); leftOut > 0) {
        summary += "; " + std::to_string(leftOut) + " CD/DVD drive" + (leftOut == 1 ? " was" : "s were") +
                   " left out beyond the eighth, untouched";
    }
    summary += " (exit code " + std::to_string(code) + ")";
    recorder.Finish(summary);
    if (json) json->Finished(code, summary, log.Failed() ? std::string() : log.Path().string());
    if (log.Path().empty() || log.Failed()) {
        shell.PrintLine("mavrek: " + summary);
    } else {
        shell.PrintLine("mavrek: " + summary + "; log: " + log.Path().string());
    }
    // Lowered only now: the run's record and its last line are written.
    if (setup.updateRunning) setup.updateRunning(false);
    return code;
}

}  // namespace terminal
