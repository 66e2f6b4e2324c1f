// The cost of one command through a builder and ExecuteCommand, next to the bare entry point
// with the same request, both against the in-process drive emulator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <span>
#include <sstream>

#include "NullShell.h"
#include "drive/DriveCommands.h"
#include "emulator/Emulator.h"
#include "runlog/RunRecorder.h"

namespace {

emulator::Scenario OneDrive() {
    emulator::ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U');
    return b.Build();
}

// The request a builder makes: TEST UNIT READY (no data), or WRITE IMAGE DATA of one 32 KiB
// chunk at 0x8000 (the chunk of most families), as the benchmark's argument says.
aspi::SRB_ExecSCSICmd MakeRequest(bool chunk, std::uint8_t* buffer) {
    aspi::SRB_ExecSCSICmd block{};
    block.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    block.SRB_BufPointer = buffer;
    block.SRB_SenseLen = 18;
    block.SRB_CDBLen = 12;
    if (chunk) {
        block.SRB_Flags = aspi::SRB_DIR_OUT;
        block.SRB_BufLen = 0x8000;
        const std::uint8_t cdb[12] = {0xF3, 0x0F, 0x82, 0, 0, 0, 0x80, 0, 0x80, 0, 0, 0};
        std::copy(std::begin(cdb), std::end(cdb), block.CDBByte);
    }
    return block;
}

void BareSendASPI32Command(benchmark::State& state) {
    emulator::Emulator emu(OneDrive());
    static std::uint8_t buffer[65536];
    aspi::SRB_ExecSCSICmd block = MakeRequest(state.range(0) != 0, buffer);
    for (auto _ : state) {
        block.SRB_Status = 0;
        emu.SendASPI32Command(&block);
        benchmark::DoNotOptimize(aspi::LoadStatus(&block));
    }
}
BENCHMARK(BareSendASPI32Command)->Arg(0)->Arg(1);

void ThroughBuilder(benchmark::State& state) {
    emulator::Emulator emu(OneDrive());
    bench_support::NullShell shell;
    drive::AspiTransport transport(shell);
    drive::DriveCommands commands(transport);
    if (!transport.InitAspi(emu)) state.SkipWithError("no drive");
    const bool chunk = state.range(0) != 0;
    for (auto _ : state) {
        // The chunk is staged in the transfer buffer already, as the bare request's is in its buffer.
        benchmark::DoNotOptimize(chunk ? commands.WriteImageData(0, 0x8000, std::span(transport.TransferBuffer).first(0x8000))
                                       : commands.TestUnitReady(0));
    }
}
BENCHMARK(ThroughBuilder)->Arg(0)->Arg(1);

// The same with the run's log on, as every run of the program has it: each command becomes a
// line of a real log file.
void ThroughBuilderLogged(benchmark::State& state) {
    emulator::Emulator emu(OneDrive());
    bench_support::NullShell shell;
    std::ostringstream errors;
    runlog::RunLog log(errors);
    const auto file = std::filesystem::temp_directory_path() / "mavrek-execute-command-bench.log";
    if (!log.Open(file)) return state.SkipWithError(errors.str().c_str());
    runlog::RunRecorder recorder(log, {}, errors, nullptr);
    drive::AspiTransport transport(runlog::RecordedShell(shell, &recorder), {.libraryPath = {}, .observer = &recorder.Commands()});
    drive::DriveCommands commands(transport);
    if (!transport.InitAspi(emu)) state.SkipWithError("no drive");
    const bool chunk = state.range(0) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(chunk ? commands.WriteImageData(0, 0x8000, std::span(transport.TransferBuffer).first(0x8000))
                                       : commands.TestUnitReady(0));
    }
    // The share of commands the log's ring could not take because its writer fell behind: the
    // loop sends commands far faster than any drive answers them.
    state.counters["notLogged"] = benchmark::Counter(static_cast<double>(log.DroppedCommands()),
                                                     benchmark::Counter::kAvgIterations);
    log.Close();
    std::filesystem::remove(file);
}
BENCHMARK(ThroughBuilderLogged)->Arg(0)->Arg(1);

// The same pair through the emulator built as the ASPI library, loaded as the program loads
// it: the demo library and its scenario (first drive at adapter 0, target 1).
void BareLibraryEntryPoint(benchmark::State& state) {
    platform::SharedLibrary library;
    if (!library.Load(DEMO_ASPI_LIBRARY)) return state.SkipWithError(library.Error().c_str());
    const auto send = reinterpret_cast<aspi::SendASPI32CommandFn>(library.Symbol(aspi::kSendCommandName));
    const auto info = reinterpret_cast<aspi::GetASPI32SupportInfoFn>(library.Symbol(aspi::kSupportInfoName));
    info();
    static std::uint8_t buffer[65536];
    aspi::SRB_ExecSCSICmd block = MakeRequest(state.range(0) != 0, buffer);
    block.SRB_Target = 1;
    for (auto _ : state) {
        block.SRB_Status = 0;
        send(&block);
        benchmark::DoNotOptimize(aspi::LoadStatus(&block));
    }
}
BENCHMARK(BareLibraryEntryPoint)->Arg(0)->Arg(1);

void ThroughBuilderAndLibrary(benchmark::State& state) {
    bench_support::NullShell shell;
    drive::AspiTransport transport(shell, {.libraryPath = DEMO_ASPI_LIBRARY});
    drive::DriveCommands commands(transport);
    if (!transport.InitAspi()) return state.SkipWithError("the demo library found no drive");
    const bool chunk = state.range(0) != 0;
    for (auto _ : state) {
        // The chunk is staged in the transfer buffer already, as the bare request's is in its buffer.
        benchmark::DoNotOptimize(chunk ? commands.WriteImageData(0, 0x8000, std::span(transport.TransferBuffer).first(0x8000))
                                       : commands.TestUnitReady(0));
    }
}
BENCHMARK(ThroughBuilderAndLibrary)->Arg(0)->Arg(1);

}  // namespace
