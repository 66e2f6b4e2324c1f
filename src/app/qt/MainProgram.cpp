#include "app/qt/MainProgram.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>

#include "app/qt/BundleWindow.h"
#include "app/qt/ExceptionBox.h"
#include "app/qt/SingleInstanceGuard.h"

namespace app {

void BringForward(QWidget* window) {
    if (window != nullptr) {
        if (window->isMinimized()) window->showNormal();
        if (window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    }
    if (QWidget* box = QApplication::activeModalWidget()) {
        box->raise();
        box->activateWindow();
    }
}

int RunMainWindow(std::span<const std::uint8_t, package::kPackageSize> packageBytes, std::chrono::milliseconds tick,
                  update::UpdaterOptions options, SingleInstanceGuard* guard, runlog::RunRecorder* recorder,
                  const runlog::ReleaseSource* releaseSource) {
    QPointer<TForm1> window;
    // Answers a second start from the first moment on: the window's own message boxes can
    // be on screen before the window is.
    QObject scope;
    if (guard != nullptr) {
        QObject::connect(guard, &SingleInstanceGuard::raiseRequested, &scope, [&window] { BringForward(window); });
    }
    try {
        TForm1 form(packageBytes, tick, std::move(options), nullptr, recorder);
        window = &form;
        if (releaseSource != nullptr) ShowReleaseSource(form, *releaseSource);
        // Ended already while being built (the administrator prompt's No, a refusal).
        if (!form.QuitRequested()) {
            QEventLoop messageLoop;
            QObject::connect(&form, &TForm1::applicationEndRequested, &messageLoop, &QEventLoop::quit);
            form.show();
            messageLoop.exec();
        }
    } catch (...) {
        ShowCurrentException(nullptr);
    }
    return 0;
}

}  // namespace app
