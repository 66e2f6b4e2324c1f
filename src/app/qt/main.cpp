// mavrek: flashes the firmware it carries into the optical drives it fits. Without arguments it
// opens its window (with --release alone, for a signed bundle's release); with arguments it
// works from the terminal (--headless, --history, ...).
#include <QApplication>
#include <iostream>
#include <optional>
#include <string>

#include "app/WindowTexts.h"
#include "app/qt/BundleWindow.h"
#include "app/qt/ExceptionBox.h"
#include "app/qt/FlashSignalGuard.h"
#include "app/qt/HeadlessStart.h"
#include "app/qt/MainProgram.h"
#include "app/qt/ProcessStart.h"
#include "app/qt/SingleInstanceGuard.h"
#include "app/terminal/BundleCheck.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/JsonLine.h"
#include "package/EmbeddedPackage.h"
#include "power/SystemPower.h"
#include "power/SystemSleep.h"
#include "release/TrustedKeys.h"
#include "runlog/LogText.h"
#include "runlog/RunRecorder.h"
#include "runlog/StateFolder.h"

int main(int argc, char* argv[]) {
    // First of all, before anything opens a file or starts a thread.
    if (const auto prepared = app::PrepareProcess(); !prepared) {
        const std::string message = prepared.reason() + "; the program ends without touching any drive";
        std::cerr << "mavrek: " << message << "\n";
        if (terminal::ParseCommandLine(argc, argv).json) terminal::WriteErrorEvent(std::cout, "process-unprepared", message);
        return 2;
    }
    // Arguments are for the terminal, but --release alone, which opens the window.
    std::optional<terminal::CommandLine> windowLine;
    if (argc > 1) {
        // With --json, a refusal is also one "error" event on standard output; "--json" itself
        // stands for it until the line is read.
        bool json = terminal::AsksForJson(argc, argv);
        try {
            terminal::CommandLine commandLine = terminal::ParseCommandLine(argc, argv);
            json = commandLine.json;
            if (commandLine.mode != terminal::Mode::Window) {
                return app::RunFromCommandLine(argc, argv, package::EmbeddedPackageBytes());
            }
            windowLine = std::move(commandLine);
        } catch (const std::exception& error) {
            std::cerr << "mavrek: " << error.what() << "\n";
            if (json) terminal::WriteErrorEvent(std::cout, "internal-error", error.what());
            return 2;
        }
    }
    // Made while this is the only thread, so that Qt's threads inherit its signal mask; it
    // lives until the program ends.
    static app::FlashSignalGuard signalGuard;
    try {
        QApplication application(argc, argv);
        app::SingleInstanceGuard guard;
        switch (guard.Acquire()) {
            case app::SingleInstanceGuard::Start::First: break;
            case app::SingleInstanceGuard::Start::AnotherRunning:
                // The open window carries its own release; the bundle is not handed over to it.
                if (windowLine) {
                    std::cerr << "mavrek: another mavrek window is open and was brought to the front; the release in "
                              << runlog::PrintableText(windowLine->releaseBundle.value_or("")) << " is not used: close that window, then "
                              << "start mavrek --release again\n";
                    return 2;
                }
                return 0;
            case app::SingleInstanceGuard::Start::NoGuard:
                app::RefuseWithoutGuard(guard.Problem());
                return 2;
        }

        QApplication::setApplicationName(QString::fromLatin1(app::kApplicationTitle));
        // The program ends only through its own quit requests, never because a window closed.
        QApplication::setQuitOnLastWindowClosed(false);

        // The run's record; a log that cannot be written says so on standard error and the
        // window runs without it.
        runlog::RunLog log(std::cerr);
        const auto historyFile =
            runlog::OpenRunLogIn(log, runlog::DefaultStateFolder(), std::chrono::system_clock::now());
        runlog::RunRecorder recorder(log, historyFile, std::cerr, &std::cerr);
        recorder.OnRunStart([&guard](const std::string& run) { guard.Lock()->RecordRun(run); });

        // A bundle's release, checked before the window (and its drive search) is made; it
        // lives until the window has ended.
        std::optional<terminal::BundleRelease> bundle;
        auto packageBytes = package::EmbeddedPackageBytes();
        if (windowLine) {
            bundle = terminal::CheckReleaseBundle(*windowLine, release::RunningProgramOwner());
            if (!app::AcceptBundleInWindow(bundle->check, recorder)) {
                recorder.Finish("nothing was updated (exit code 2)");
                return 2;
            }
            packageBytes = bundle->release->Package();
        }
        update::UpdaterOptions options;
        options.updateRunning = [](bool running) { signalGuard.SetUpdateRunning(running); };
        options.writingAtStartup = options.updateRunning;
        if (!power::PowerCheckSwitchedOff()) options.readPower = power::ReadSystemPower;
        options.holdOffSleep = power::HoldOffSystemSleep;
        const int code = app::RunMainWindow(packageBytes, app::TForm1::kTick, std::move(options), &guard, &recorder,
                                            bundle ? &bundle->check.source : nullptr);
        recorder.Finish("the window ended (exit code 0)");
        return code;
    } catch (...) {
        // The application object itself failed; there may be no way left to show a box.
        return 0;
    }
}
