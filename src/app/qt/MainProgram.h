// The program's start once the application object exists: the main window, the message loop,
// the answer to a second start, and the exception display.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "app/qt/TForm1.h"
#include "package/PackageLayout.h"
#include "update/Updater.h"

class QWidget;

namespace runlog {
class RunRecorder;
struct ReleaseSource;
}

namespace app {

class SingleInstanceGuard;

// Builds Form1 (which runs the start-up preparation), shows it and runs the message loop
// until the application is asked to end. When the preparation already asked to end, the
// loop is not entered. An exception that escapes is shown and ends the run. Returns the
// program's exit code, which is 0 in every case. With a `recorder`, the run is logged. With a
// `releaseSource`, the window shows where its release came from.
int RunMainWindow(std::span<const std::uint8_t, package::kPackageSize> packageBytes,
                  std::chrono::milliseconds tick = TForm1::kTick, update::UpdaterOptions options = {},
                  SingleInstanceGuard* guard = nullptr, runlog::RunRecorder* recorder = nullptr,
                  const runlog::ReleaseSource* releaseSource = nullptr);

// A second start asked for the window: restore it if minimised and bring it to the front,
// with the message box it is showing, if any, in front of it.
void BringForward(QWidget* window);

}  // namespace app
