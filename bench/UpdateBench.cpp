// A whole update per model family against a zero-latency emulated drive, without pauses: the
// cost of the program's own work from start-up preparation to the success message.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "NullShell.h"
#include "TestPackage.h"
#include "emulator/Emulator.h"
#include "update/UpdateSequence.h"
#include "update/Updater.h"

namespace {

// How the run ended, as the update reports it.
struct RunEnd final : update::UpdateListener {
    // Only the latest report is kept. If no run end is reported, outcome stays empty, and the
    // check after the update treats that as a failure.
    void OnRunEnded(const update::RunEnded& ended) override { outcome = ended.outcome; }
    std::optional<update::RunOutcome> outcome;
};

// The drive's model letter and revision come from the first character of target. For example,
// "NB12" gives a drive with letter 'N' and revision "NB10", and flashSize is the flash the
// emulated drive reports.
void WholeUpdate(benchmark::State& state, const char* target, std::uint32_t flashSize) {
    testing_support::TestPackage package(target);
    emulator::ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, static_cast<std::uint8_t>(target[0])).Revision(std::string(1, target[0]) + "B10").FlashSize(flashSize);
    const emulator::Scenario scenario = b.Build();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // Building the emulator, shell, listener and updater is left out of the timing. Only
        // PrepareAtStartup and the flash click are measured.
        state.PauseTiming();
        auto emu = std::make_unique<emulator::Emulator>(scenario);
        bench_support::NullShell shell;
        RunEnd end;
        update::Updater updater(shell, package.Bytes(), {.transport = {}, .layer = emu.get(), .listeners = {&end}});
        state.ResumeTiming();
        updater.PrepareAtStartup();
        updater.bbFlashClick();
        if (end.outcome != update::RunOutcome::Updated) state.SkipWithError(shell.last.c_str());
        // Adds the image span ImageSize - ImageStart from the package's record on each iteration.
        // The total feeds SetBytesProcessed, so the report shows throughput.
        bytes += updater.package.Record().ImageSize - updater.package.Record().ImageStart;
        // Destroying the emulator is also untimed. The shell, listener and updater still go out of
        // scope after ResumeTiming.
        state.PauseTiming();
        emu.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Each capture pairs a target version with the flash size of its emulated drive. The capture name
// only labels the run.
BENCHMARK_CAPTURE(WholeUpdate, E, "EB12", 0x20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeUpdate, N, "NB12", 0x40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeUpdate, M, "MB12", 0x20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeUpdate, W, "WB12", 0x10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeUpdate, U, "UB12", 0x80000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeUpdate, H, "HB12", 0x100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeUpdate, DRaw, "DB30", 0x100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeUpdate, BFramed, "BB30", 0x200000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeUpdate, LFramed, "LB12", 0x200000)->Unit(benchmark::kMillisecond);

}  // namespace
