// mavrek: flashes the firmware it carries into the optical drives it fits.
#include <QApplication>

#include "app/WindowTexts.h"
#include "app/qt/ExceptionBox.h"
#include "app/qt/MainProgram.h"
#include "app/qt/SingleInstanceGuard.h"
#include "package/EmbeddedPackage.h"

int main(int argc, char* argv[]) {
    try {
        QApplication application(argc, argv);
        app::SingleInstanceGuard guard;
        if (guard.Acquire() == app::SingleInstanceGuard::Start::AnotherRunning) return 0;

        QApplication::setApplicationName(QString::fromLatin1(app::kApplicationTitle));
        // The program ends only through its own quit requests, never because a window closed.
        QApplication::setQuitOnLastWindowClosed(false);
        return app::RunMainWindow(package::EmbeddedPackageBytes(), app::TForm1::kTick, {}, &guard);
    } catch (...) {
        // The application object itself failed; there may be no way left to show a box.
        return 0;
    }
}
