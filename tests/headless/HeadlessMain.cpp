// The headless tests. The same program is also the headless child they run: started as
//   headless_tests --child PACKAGE_FILE LIBRARY TICK_MS [mavrek's arguments...]
// it runs the headless mode with that package, ASPI library and tick, exactly as mavrek
// --headless does (the same process start, signal guard and output checks) but for the
// single-instance guard, and without any Qt object. MAVREK_TEST_FILE_SIZE_LIMIT, when set,
// is the child's file-size limit in bytes, as `ulimit -f` sets it before the program starts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "TextFiles.h"
#include "app/qt/HeadlessStart.h"
#include "app/qt/ProcessStart.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/HeadlessRun.h"
#include "power/SystemPower.h"
#include "runlog/StateFolder.h"

namespace {

int RunChild(int argc, char** argv) {
    if (const char* limit = std::getenv("MAVREK_TEST_FILE_SIZE_LIMIT")) {
        const auto bytes = static_cast<rlim_t>(std::strtoull(limit, nullptr, 10));
        const rlimit fileSize{bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 99;
    }
    if (const auto prepared = app::PrepareProcess(); !prepared) {
        std::cerr << "child: " << prepared.reason() << "\n";
        return 99;
    }
    if (argc < 5) {
        std::cerr << "usage: " << argv[0] << " --child PACKAGE_FILE LIBRARY TICK_MS [ARGUMENTS...]\n";
        return 99;
    }
    std::vector<std::uint8_t> bytes = testing_support::ReadFileBytes(argv[2]);
    if (bytes.size() != package::kPackageSize) {
        std::cerr << "child: " << argv[2] << " is not a package\n";
        return 99;
    }
    std::vector<std::string_view> arguments;
    for (int i = 5; i < argc; ++i) arguments.emplace_back(argv[i]);
    const terminal::CommandLine commandLine = terminal::ParseCommandLine(arguments);
    if (commandLine.mode != terminal::Mode::Headless && commandLine.mode != terminal::Mode::Check) {
        std::cerr << "child: only --headless and --check run here\n";
        return 99;
    }
    app::ProcessSignalGuard();
    terminal::HeadlessSetup setup;
    app::GuardHeadlessRun(setup);
    setup.out = &std::cerr;
    setup.json = &std::cout;
    setup.outIsTerminal = false;
    setup.tick = std::chrono::milliseconds(std::atoi(argv[4]));
    setup.stateFolder = runlog::DefaultStateFolder();
    setup.updater.transport.libraryPath = argv[3];
    // The power comes from UPower on the test's own system bus, or else from the test's copy
    // of the supplies folder (none: mains): the machine's own battery never decides a test.
    // The sleep hold is the program's own, on the same bus (see ChildEnvironment).
    const std::filesystem::path supplies = std::filesystem::path(argv[2]).parent_path() / "power_supply";
    setup.readPower = [supplies] { return power::ReadPower(supplies); };
    return terminal::RunHeadless(commandLine, std::span<const std::uint8_t, package::kPackageSize>(bytes.data(), bytes.size()),
                                 std::move(setup));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--child") return RunChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
