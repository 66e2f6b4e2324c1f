// Form1's behaviour, the same in every window: it owns the Updater, starts the form (caption,
// target version, the start-up preparation), runs the handlers, decides whether a close goes
// through, and counts Timer1's ticks for a wait. A window only creates and maps its controls
// and forwards their events here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "app/FormView.h"
#include "package/PackageLayout.h"
#include "platform/Shell.h"
#include "update/Updater.h"

namespace runlog {
class RunRecorder;
}

namespace app {

// How one turn of a wait's message handling ended.
enum class WaitTurn {
    Counting,  // the wait goes on with the ticks Timer1 has counted
    Elapsed,   // the wait's whole time has passed without the timer: every tick counts
    Ended,     // the wait ends here; the ticks not yet counted are not told
};

class FormPresenter {
public:
    static constexpr std::chrono::milliseconds kTick{1000};

    // `shell` and `view` are the same window, seen by the logic and by the form. The logic
    // talks to `shell`; with a `recorder`, through it, so that the run is logged.
    FormPresenter(platform::Shell& shell, FormView& view,
                  std::span<const std::uint8_t, package::kPackageSize> packageBytes, update::UpdaterOptions options,
                  runlog::RunRecorder* recorder);
    ~FormPresenter();
    FormPresenter(const FormPresenter&) = delete;
    FormPresenter& operator=(const FormPresenter&) = delete;

    // The form's start once its controls exist: the caption, the target version with Update
    // enabled when there is one, then drive discovery, model family and drive matching. The
    // preparation may show message boxes and may ask the application to end.
    void Start();

    update::Updater& Logic() { return updater_; }
    const update::Updater& Logic() const { return updater_; }

    // Timer1's Tag: the ticks counted since the last wait began.
    std::int32_t Timer1Tag() const { return timer1Tag_; }

    // Waits until Timer1 has counted `ticks` ticks, telling `eachTick` of each once and in
    // order; `turn` handles the window's messages once (Timer1Timer among them) and says
    // whether the wait goes on.
    void WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick, const std::function<WaitTurn()>& turn);

    // A close of the form was asked for, by the desktop or by the program itself. Returns
    // whether it goes through (FormClose has then run).
    bool CloseRequested(bool fromDesktop);

    // Event handlers. An exception that escapes one is shown and ends the program.
    void cbDrvChange(int index);
    void Timer1Timer();
    void FormClose();
    void btnExitClick();
    void eUpdateClick();
    void bbFlashClick();

private:
    template <typename Handler>
    void RunHandler(Handler&& handler);

    platform::Shell& shell_;
    FormView& view_;
    runlog::RunRecorder* recorder_ = nullptr;
    std::int32_t timer1Tag_ = 0;
    // Last: its construction may already call the Shell.
    update::Updater updater_;
};

}  // namespace app
