#include "app/FormPresenter.h"

#include <string>
#include <utility>

#include "app/WindowTexts.h"
#include "platform/TickCounter.h"
#include "runlog/RunRecorder.h"

namespace app {

FormPresenter::FormPresenter(platform::Shell& shell, FormView& view,
                             std::span<const std::uint8_t, package::kPackageSize> packageBytes,
                             update::UpdaterOptions options, runlog::RunRecorder* recorder)
    : shell_(shell),
      view_(view),
      recorder_(recorder),
      updater_(runlog::RecordedShell(shell, recorder), packageBytes,
               runlog::RecordedOptions(std::move(options), recorder)) {
    if (recorder != nullptr) recorder->Watch(updater_, "window");
}

FormPresenter::~FormPresenter() {
    // The recorder outlives the window; it must not look at the logic after this.
    if (recorder_ != nullptr) recorder_->Detach();
}

void FormPresenter::Start() {
    view_.SetCaption(kMainCaption);

    // The target version, upper-cased, and Update enabled when there is one. The target
    // letters and number were derived from the stored version with the package.
    const std::string version = updater_.VersionFieldText();
    view_.SetVersionText(version);
    if (!version.empty()) shell_.SetUpdateEnabled(true);

    updater_.PrepareAtStartup();
}

void FormPresenter::WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick,
                              const std::function<WaitTurn()>& turn) {
    timer1Tag_ = 0;
    platform::TickCounter counted(ticks, eachTick);
    while (timer1Tag_ < ticks) {
        const WaitTurn result = turn();
        if (result == WaitTurn::Ended) break;
        if (result == WaitTurn::Elapsed) {
            counted.Upto(ticks);
            break;
        }
        counted.Upto(timer1Tag_);
    }
}

bool FormPresenter::CloseRequested(bool fromDesktop) {
    // Without the system menu there is no close box: a close asked for by the desktop while an
    // update runs is refused, so that nothing interrupts a flash. The program's own close
    // requests always go through.
    if (fromDesktop && !view_.SystemMenuShown()) return false;
    FormClose();
    return true;
}

template <typename Handler>
void FormPresenter::RunHandler(Handler&& handler) {
    try {
        handler();
    } catch (...) {
        view_.ShowCurrentException();
        shell_.RequestQuit();
    }
}

void FormPresenter::cbDrvChange(int index) {
    RunHandler([this, index] { updater_.cbDrvChange(index); });
}

void FormPresenter::Timer1Timer() {
    // Tag is a 32-bit integer: it wraps around instead of overflowing.
    timer1Tag_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(timer1Tag_) + 1);
}

void FormPresenter::FormClose() {
    RunHandler([this] { updater_.QuitApplication(); });
}

void FormPresenter::btnExitClick() {
    RunHandler([this] { updater_.QuitApplication(); });
}

void FormPresenter::eUpdateClick() {
    RunHandler([this] { updater_.eUpdateClick(); });
}

void FormPresenter::bbFlashClick() {
    RunHandler([this] { updater_.bbFlashClick(); });
}

}  // namespace app
