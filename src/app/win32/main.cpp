// mavrek: flashes the firmware it carries into the optical drives it fits.
#include <chrono>

#include "app/win32/MainProgram.h"
#include "app/win32/TForm1.h"
#include "package/EmbeddedPackage.h"

// The end-to-end tests build this program a second time with a short tick.
#ifdef MAVREK_TICK_MS
constexpr std::chrono::milliseconds kTick{MAVREK_TICK_MS};
#else
constexpr std::chrono::milliseconds kTick = app::TForm1::kTick;
#endif

int main() { return app::RunProgram(package::EmbeddedPackageBytes(), kTick); }
