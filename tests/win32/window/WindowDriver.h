// Drives the real mavrek.exe from outside, as a user would: starts it in a folder of its own
// beside the drive emulator library, finds its windows by title, reads their controls,
// presses buttons and answers message boxes.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace window_test {

using namespace std::chrono_literals;

// How long any one step may take: wine on a busy machine is slow to start a process.
inline constexpr auto kStepTimeout = 90s;

// A message box as it shows on screen.
struct Box {
    HWND window = nullptr;
    std::string caption;
    std::string text;
    bool hasIcon = false;
};

// The folder beside the test program that holds the program, the emulator library and the
// demo firmware, copied there by the build.
std::filesystem::path TestFolder();

// A fresh folder for one run: the short-tick program, the emulator library and `scenario`.
// With `targetVersion`, the demo firmware is packed into this copy with that target version.
std::filesystem::path PrepareRunFolder(const std::string& name, const std::string& scenario,
                                       const std::string& targetVersion = {});

class ProgramProcess {
public:
    // Starts mavrek.exe in `folder` (its working folder too), with `arguments` on its command
    // line; with an `errorFile`, its standard output and error go to that file.
    explicit ProgramProcess(const std::filesystem::path& folder, const std::wstring& arguments = {},
                            const std::filesystem::path& errorFile = {});
    ~ProgramProcess();  // ends the program if it still runs
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    DWORD Id() const { return info_.dwProcessId; }
    bool Running() const;
    // Waits for the program to end; its exit code, or nothing on a timeout.
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds timeout = kStepTimeout);

    // The program's visible top-level window with exactly this title, waiting for it to show.
    HWND WaitForWindow(const std::string& title, std::chrono::milliseconds timeout = kStepTimeout) const;
    // The next message box (a dialog titled "Tolvane" or "Error"), waiting for it to show.
    std::optional<Box> WaitForBox(std::chrono::milliseconds timeout = kStepTimeout) const;

private:
    PROCESS_INFORMATION info_{};
};

// Every visible top-level window of a process with exactly that title.
std::vector<HWND> WindowsTitled(DWORD processId, const std::string& title);
// Every top-level window of any process with exactly that title (also hidden ones).
std::vector<HWND> AllWindowsTitled(const std::string& title);

// Presses a box's button (IDOK, IDYES or IDNO) and waits for the box to go away.
void Answer(const Box& box, int button);

std::string WindowText(HWND window);
// A control's text as the control itself tells it (WM_GETTEXT): the selected line of a list.
std::string ControlText(HWND control);
std::string ClassName(HWND window);
// The control's rectangle in its parent's client area.
RECT PlaceInParent(HWND control);
// Presses a push button as a click would; a disabled button ignores it.
void Click(HWND button);

}  // namespace window_test
