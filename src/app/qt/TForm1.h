// The program's one window, Form1, in Qt Widgets: the drive list, the target version, the
// Update and Exit buttons, the progress bar and the tick timer. It creates the controls, maps
// the Shell onto them and forwards their events to the form's presenter, which owns the
// Updater and runs the start-up preparation while the window is built.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include <QWidget>

#include "app/FormPresenter.h"
#include "app/FormView.h"
#include "app/WindowTexts.h"
#include "app/qt/DisplayWatch.h"
#include "package/PackageLayout.h"
#include "platform/Shell.h"
#include "update/Updater.h"

namespace runlog {
class RunRecorder;
}

class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace app {

class TForm1 final : public QWidget, public platform::Shell, public FormView {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTick = FormPresenter::kTick;
    static constexpr const char* kCaption = kMainCaption;

    // Builds the controls and runs the start-up preparation, which may show message boxes
    // and may ask the application to end (see QuitRequested). `tick` is Timer1's interval.
    // With a `recorder`, the logic talks to the window through it, so that the run is logged.
    explicit TForm1(std::span<const std::uint8_t, package::kPackageSize> packageBytes,
                    std::chrono::milliseconds tick = kTick, update::UpdaterOptions options = {},
                    QWidget* parent = nullptr, runlog::RunRecorder* recorder = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The controls, named as in the form description.
    QComboBox* cbDrv = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* eUpdate = nullptr;
    QLabel* Panel1 = nullptr;
    QFrame* pCtrl = nullptr;
    QPushButton* bbFlash = nullptr;
    QPushButton* btnExit = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QTimer* Timer1 = nullptr;

    // Timer1's Tag: the ticks counted since the last WaitTicks began.
    std::int32_t Timer1Tag() const { return presenter_.Timer1Tag(); }
    // True once the application was asked to end; the message loop is then not entered.
    bool QuitRequested() const { return quitRequested_; }
    update::Updater& Logic() { return presenter_.Logic(); }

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

signals:
    // The application is asked to end: the message loop stops when control returns to it.
    void applicationEndRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls(std::chrono::milliseconds tick);
    void SetSystemMenu(bool shown);
    // One turn of a wait: handles the window's events once.
    WaitTurn WaitTurnOnce(std::chrono::steady_clock::time_point end, bool& sliced);
    // Whether Qt may handle window events now: not once the display was lost during the update.
    bool MayHandleEvents();

    runlog::RunRecorder* recorder_ = nullptr;
    DisplayWatch display_;
    bool displayLost_ = false;
    bool quitRequested_ = false;
    bool systemMenuShown_ = true;
    // Last: its construction may already call the Shell.
    FormPresenter presenter_;
};

}  // namespace app
