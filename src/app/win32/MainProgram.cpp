#include "app/win32/MainProgram.h"

#include <iostream>
#include <optional>

#include "app/WindowTexts.h"
#include "app/win32/ApplicationWindow.h"
#include "app/win32/ExceptionBox.h"
#include "app/win32/SingleInstanceGuard.h"
#include "app/win32/TForm1.h"
#include "runlog/RunRecorder.h"
#include "runlog/StateFolder.h"

namespace app {

int RunProgram(std::span<const std::uint8_t, package::kPackageSize> packageBytes, std::chrono::milliseconds tick,
               update::UpdaterOptions options) {
    std::optional<ApplicationWindow> applicationWindow;
    RunningMark running;
    {
        SingleInstanceGuard guard;
        if (guard.BringRunningCopyForward()) return 0;
        // A headless copy is running (perhaps updating a drive): this one ends untouched.
        if (running.Status() == RunningMark::State::HeldByAnother) return 0;
        if (running.Status() == RunningMark::State::Unavailable) {
            const std::string text = NoGuardText(running.Problem());
            std::cerr << "mavrek: " << text << "\n";
            ::MessageBoxA(nullptr, text.c_str(), kApplicationTitle, MB_OK | MB_ICONERROR);
            return 2;
        }
        try {
            applicationWindow.emplace();
        } catch (...) {
            ShowCurrentException(nullptr);
            return 0;
        }
    }  // from here on a new start finds this copy

    // The run's record; a log that cannot be written costs the log, never the run.
    runlog::RunLog log(std::cerr);
    const auto historyFile =
        runlog::OpenRunLogIn(log, runlog::DefaultStateFolder(), std::chrono::system_clock::now());
    runlog::RunRecorder recorder(log, historyFile, std::cerr, &std::cerr);

    try {
        applicationWindow->Show();
        // Built hidden; the preparation's message boxes may already show.
        TForm1 form(applicationWindow->Handle(), packageBytes, tick, std::move(options), &recorder);
        applicationWindow->SetMainWindow(&form);
        // Ended already while being built (the administrator prompt's No, a refusal).
        if (!form.QuitRequested()) {
            form.Show();
            MSG message;
            while (!form.QuitRequested()) {
                const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
                if (got <= 0) break;
                form.Dispatch(message);
            }
        }
        applicationWindow->SetMainWindow(nullptr);
    } catch (...) {
        applicationWindow->SetMainWindow(nullptr);
        ShowCurrentException(applicationWindow->Handle());
    }
    recorder.Finish("the window ended (exit code 0)");
    return 0;
}

}  // namespace app
