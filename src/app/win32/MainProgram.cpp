#include "app/win32/MainProgram.h"

#include <optional>

#include "app/win32/ApplicationWindow.h"
#include "app/win32/ExceptionBox.h"
#include "app/win32/SingleInstanceGuard.h"
#include "app/win32/TForm1.h"

namespace app {

int RunProgram(std::span<const std::uint8_t, package::kPackageSize> packageBytes, std::chrono::milliseconds tick,
               update::UpdaterOptions options) {
    std::optional<ApplicationWindow> applicationWindow;
    {
        SingleInstanceGuard guard;
        if (guard.BringRunningCopyForward()) return 0;
        try {
            applicationWindow.emplace();
        } catch (...) {
            ShowCurrentException(nullptr);
            return 0;
        }
    }  // from here on a new start finds this copy

    try {
        applicationWindow->Show();
        // Built hidden; the preparation's message boxes may already show.
        TForm1 form(applicationWindow->Handle(), packageBytes, tick, std::move(options));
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
    return 0;
}

}  // namespace app
