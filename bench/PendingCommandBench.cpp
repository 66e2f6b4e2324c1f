// The processor time the program spends while one command is pending: a drive that takes a
// second over TEST UNIT READY, answered by the emulator on its own thread. The counter
// cpu_percent is the polling thread's processor time as a share of the wall time (goal: below
// 1% of a core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "NullShell.h"
#include "drive/DriveCommands.h"
#include "emulator/Emulator.h"

namespace {

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void OneSlowCommand(benchmark::State& state) {
    emulator::ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').CompleteAfter(std::chrono::milliseconds(state.range(0)));
    emulator::Emulator emu(b.Build());
    bench_support::NullShell shell;
    drive::AspiTransport transport(shell);
    drive::DriveCommands commands(transport);
    if (!transport.InitAspi(emu)) return state.SkipWithError("no drive");

    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuBefore = ThreadCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(commands.TestUnitReady(0));
        cpu += ThreadCpuSeconds() - cpuBefore;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
}
BENCHMARK(OneSlowCommand)->Arg(1000)->Arg(20)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
