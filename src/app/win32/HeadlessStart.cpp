#include "app/win32/HeadlessStart.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "app/WindowTexts.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/HeadlessRun.h"
#include "app/terminal/JsonLine.h"
#include "app/terminal/InfoCommands.h"
#include "app/win32/SingleInstanceGuard.h"
#include "runlog/StateFolder.h"

namespace app {

namespace {

// The program is a window program: Windows gives it no console of its own. Output that was
// redirected (to a file, a pipe) is used as it is; otherwise the lines go to the console of
// the program that started it, when there is one.
void UseStartersConsole() {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::FILE* ignored = nullptr;
    ::freopen_s(&ignored, "CONOUT$", "w", stdout);
    ::freopen_s(&ignored, "CONOUT$", "w", stderr);
    std::cout.clear();
    std::cerr.clear();
}

// Ctrl-C and Ctrl-Break must not cut a flash in two: while the update runs they are refused,
// as the window refuses to be closed then; before it they end the program (128 + the number
// the signal has on Linux, for scripts that run on both). Closing the console window, logging
// off and shutting down cannot be refused on Windows: the system ends the process.
std::atomic<bool> updateRunning{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (!updateRunning) {
        std::fputs("\nmavrek: interrupted; nothing more was done\n", stderr);
        std::fflush(stderr);
        ::ExitProcess(128 + 2);
    }
    std::fputs("\nmavrek: Ctrl-C refused: the update is running, and stopping it now could leave the drive "
               "unusable; it ends by itself\n",
               stderr);
    std::fflush(stderr);
    return TRUE;
}

}  // namespace

int RunFromCommandLine(int argc, char* argv[], std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
    UseStartersConsole();
    const terminal::CommandLine commandLine = terminal::ParseCommandLine(argc, argv);
    if (const auto answered = terminal::AnswerWithoutDrives(commandLine, packageBytes)) return *answered;
    // Checking a bundle's signature needs libsodium, which this build has not: a release that
    // cannot be checked is never flashed.
    if (commandLine.releaseBundle) {
        const char* line = "--release is not available in this build; nothing was touched";
        std::cerr << "mavrek: " << line << "\n";
        if (commandLine.json) terminal::WriteErrorEvent(std::cout, "release-unavailable", line);
        return terminal::kExitNothingUpdated;
    }

    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    // As the window's start: no update while another copy runs, window or headless.
    RunningMark running;
    {
        SingleInstanceGuard guard;
        if (running.Status() == RunningMark::State::Unavailable) {
            const std::string line = "cannot make sure that this is the only mavrek running (" + running.Problem() +
                                     "); this one ends without touching any drive";
            std::cerr << "mavrek: " << line << "\n";
            if (commandLine.json) terminal::WriteErrorEvent(std::cout, "instance-lock-unavailable", line);
            return terminal::kExitNothingUpdated;
        }
        if (::FindWindowA(nullptr, kApplicationTitle) != nullptr || running.Status() != RunningMark::State::Held) {
            const char* line = "another mavrek is running (perhaps updating a drive); this one ends without touching any drive";
            std::cerr << "mavrek: " << line << "\n";
            if (commandLine.json) terminal::WriteErrorEvent(std::cout, "instance-locked", line);
            return terminal::kExitNothingUpdated;
        }
    }

    terminal::HeadlessSetup setup;
    setup.out = &std::cerr;
    setup.json = &std::cout;
    setup.outIsTerminal = ::_isatty(::_fileno(stderr)) != 0;
    setup.stateFolder = runlog::DefaultStateFolder();
    setup.updateRunning = [](bool running) { updateRunning = running; };
    return terminal::RunHeadless(commandLine, packageBytes, std::move(setup));
}

}  // namespace app
