// The processor time the window spends while WaitTicks waits real one-second ticks: the wait
// must block on the event loop between ticks, not spin.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>

#include "TestPackage.h"
#include "app/qt/TForm1.h"
#include "emulator/Emulator.h"

namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void WaitTenTicks(benchmark::State& state) {
    // A drive that does not speak the vendor commands: the window opens without any box.
    emulator::ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').VendorUnique(false);
    emulator::Emulator emu(b.Build());
    testing_support::TestPackage package("UB12");
    update::UpdaterOptions options;
    options.layer = &emu;
    app::TForm1 form(package.Bytes(), app::TForm1::kTick, options);
    form.show();
    form.WaitTicks(1);  // the first wait may be short: Timer1 was already running

    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        form.WaitTicks(10);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        cpu += ProcessCpuSeconds() - cpuBefore;
    }
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_share_of_a_core_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(WaitTenTicks)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
