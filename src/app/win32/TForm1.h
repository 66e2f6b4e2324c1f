// The program's one window on Windows, Form1, as a native Win32 window: the drive list, the
// target version, the Update and Exit buttons, the progress bar and the tick timer. It creates
// the controls, maps the Shell onto them and forwards their messages to the form's presenter,
// which owns the Updater and runs the start-up preparation while the window is built.
#pragma once

#include <windows.h>
// windows.h names MessageBox as a macro for MessageBoxA or MessageBoxW; the Shell's
// platform::MessageBox is meant here, and the window calls MessageBoxA by its own name.
#undef MessageBox

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <utility>

#include "app/FormLayout.h"
#include "app/FormPresenter.h"
#include "app/FormView.h"
#include "package/PackageLayout.h"
#include "platform/Shell.h"
#include "update/Updater.h"

namespace app {

class TForm1 final : public platform::Shell, public FormView {
public:
    static constexpr std::chrono::milliseconds kTick = FormPresenter::kTick;

    // Builds the window (owned by the application window, hidden) and its controls, then runs
    // the start-up preparation, which may show message boxes and may ask the application to
    // end (see QuitRequested). `tick` is Timer1's interval.
    // With a `recorder`, the logic talks to the window through it, so that the run is logged.
    TForm1(HWND applicationWindow, std::span<const std::uint8_t, package::kPackageSize> packageBytes,
           std::chrono::milliseconds tick = kTick, update::UpdaterOptions options = {},
           runlog::RunRecorder* recorder = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Shows the window centred on the screen, in front of the others.
    void Show();
    HWND Handle() const { return form_; }
    bool QuitRequested() const { return quitRequested_; }
    // Hands one message of the thread's queue to its window, with keyboard navigation
    // between the controls.
    void Dispatch(MSG& message);
    // The application window was restored from the taskbar: the form comes back.
    void Restore();
    // A close asked for from outside the program (the taskbar's close on the application
    // window): treated like the form's own close box.
    void CloseFromDesktop();

    // The controls, named as in the form description.
    HWND cbDrv = nullptr;
    HWND Label2 = nullptr;
    HWND eUpdate = nullptr;
    HWND Panel1 = nullptr;
    HWND pCtrl = nullptr;
    HWND bbFlash = nullptr;
    HWND btnExit = nullptr;
    HWND ProgressBar1 = nullptr;

    // FormView
    void SetCaption(std::string_view text) override;
    void SetVersionText(std::string_view text) override;
    bool SystemMenuShown() const override { return systemMenuShown_; }
    void ShowCurrentException() override;

    // platform::Shell
    platform::MessageAnswer ShowMessage(const platform::MessageBox& box) override;
    void ProcessMessages() override;
    void WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick = {}) override;
    void PrepareProgress() override;
    void SetProgressPosition(int position) override;
    void AddDriveLine(std::string_view text) override;
    void SetDriveLine(int index, std::string_view text) override;
    void SelectDriveLine(int index) override;
    int SelectedDriveLine() const override;
    void FocusDriveList() override;
    void SetDriveListVisible(bool visible) override;
    void SetControlsVisible(bool visible) override;
    void SetUpdateEnabled(bool enabled) override;
    void SetExitEnabled(bool enabled) override;
    void HideSystemMenu() override;
    void ShowSystemMenu() override;
    void RequestWindowClose() override;
    void RequestQuit() override;

    // Event handlers, forwarded to the presenter.
    void cbDrvChange();
    void Timer1Timer();
    void FormClose();
    void btnExitClick();
    void eUpdateClick();
    void bbFlashClick();

private:
    static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK VersionFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateForm(HWND applicationWindow);
    void CreateControls();
    HWND CreateControl(DWORD exStyle, const char* windowClass, const char* text, DWORD style, HWND parent,
                       const ControlPlace& place, int extraHeight = 0) const;
    HFONT FontOf(FontStyle style) const;
    void StartTimer();
    void StopTimer();
    void SetSystemMenu(bool shown);
    // The options with the window's shutdown block added to the system's sleep hold.
    update::UpdaterOptions WithShutdownBlock(update::UpdaterOptions options);

    HWND applicationWindow_ = nullptr;
    HWND form_ = nullptr;
    // One font for each style the layout gives a control.
    std::array<std::pair<FontStyle, HFONT>, 4> fonts_{};
    HBRUSH versionFieldBrush_ = nullptr;
    WNDPROC editProc_ = nullptr;
    std::chrono::milliseconds tick_;
    bool timerRunning_ = false;
    bool quitRequested_ = false;
    bool systemMenuShown_ = true;
    bool programClose_ = false;
    // While a flash holds off shutdown: WM_QUERYENDSESSION is answered FALSE.
    bool shutdownBlocked_ = false;
    // Last: its construction may already call the Shell.
    FormPresenter presenter_;
};

}  // namespace app
