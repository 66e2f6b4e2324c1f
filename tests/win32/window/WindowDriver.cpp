/*
 * Sets up and drives a program under test for window tests. PrepareRunFolder builds a unique
 * folder under runs, copies the program and wnaspi32.dll into it, writes the scenario and, when a
 * version is given, has the packing tool rewrite the copy. ProgramProcess starts that copy with
 * the folder as working directory, can send its output to a file, waits on its windows and message
 * boxes, and ends it if it is still running when the object goes. The free functions find
 * top-level windows by exact title, read a dialog's caption, text and icon, and answer or click by
 * posting messages.
 */
#include "WindowDriver.h"

#include <fstream>
#include <stdexcept>
#include <thread>

#include "TestPlatform.h"
#include "platform/SharedLibrary.h"

namespace window_test {

namespace {

// Checks the condition before the deadline, so a true condition returns at once even with a zero
// timeout; otherwise it polls every 50 ms and returns false once the deadline has passed.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Passed to CollectTitled through the LPARAM; windows matching the process, visibility and exact
// title collect in found.
struct Search {
    DWORD processId;  // 0: any process
    std::string title;
    bool visibleOnly;
    std::vector<HWND> found;
};

// Always returns TRUE, so EnumWindows visits every top-level window; a window is skipped when it
// belongs to another process (unless processId is 0) or, with visibleOnly, when it is hidden.
BOOL CALLBACK CollectTitled(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (search.processId != 0 && owner != search.processId) return TRUE;
    if (search.visibleOnly && !::IsWindowVisible(window)) return TRUE;
    if (WindowText(window) == search.title) search.found.push_back(window);
    return TRUE;
}

BOOL CALLBACK CollectChildren(HWND window, LPARAM parameter) {
    reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
    return TRUE;
}

// Only Static children count: an icon static sets hasIcon when it is visible and holds an icon,
// and among text statics the longest text becomes the box text; EnumChildWindows also reaches
// nested children.
Box ReadBox(HWND window) {
    Box box;
    box.window = window;
    box.caption = WindowText(window);
    std::vector<HWND> children;
    ::EnumChildWindows(window, CollectChildren, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        if (ClassName(child) != "Static") continue;
        const LONG style = ::GetWindowLongA(child, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) {
            box.hasIcon = box.hasIcon || (::IsWindowVisible(child) && ::SendMessageA(child, STM_GETICON, 0, 0) != 0);
        } else {
            const std::string text = WindowText(child);
            if (text.size() > box.text.size()) box.text = text;
        }
    }
    return box;
}

void CopyBeside(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Runs a program of the test folder and waits for it; its exit code.
DWORD RunTool(const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = commandLine;
    // CreateProcessW may write into the command line, hence the copy held in a writable string.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        throw std::runtime_error("cannot start a tool");
    }
    ::WaitForSingleObject(info.hProcess, 120000);
    DWORD code = 1;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return code;
}

std::wstring Quoted(const std::filesystem::path& path) { return L"\"" + path.wstring() + L"\""; }

}  // namespace

std::filesystem::path TestFolder() { return std::filesystem::path(platform::ProgramFolder()); }

std::filesystem::path PrepareRunFolder(const std::string& name, const std::string& scenario,
                                       const std::string& targetVersion) {
    const std::filesystem::path runs = TestFolder() / "runs";
    std::filesystem::create_directories(runs);
    // An empty path means the folder could not be made.
    const std::filesystem::path folder = testing_support::MakeUniqueFolder(runs, name + "-");
    if (folder.empty()) throw std::runtime_error("cannot create a run folder");
    // The fast-ticks build is copied under the name mavrek.exe, which is the name ProgramProcess
    // starts.
    CopyBeside(TestFolder() / "mavrek_fast_ticks.exe", folder / "mavrek.exe");
    CopyBeside(TestFolder() / "wnaspi32.dll", folder / "wnaspi32.dll");
    std::ofstream(folder / "scenario.json") << scenario;
    // With an empty version the copy runs as it is; otherwise the packing tool writes raw.bin and
    // framed.bin into it under that version, and any non-zero exit aborts the preparation.
    if (!targetVersion.empty()) {
        const std::wstring command = Quoted(TestFolder() / "mavrek-pack.exe") + L" write " +
                                     Quoted(folder / "mavrek.exe") + L" --raw " + Quoted(TestFolder() / "raw.bin") +
                                     L" --framed " + Quoted(TestFolder() / "framed.bin") + L" --version " +
                                     std::wstring(targetVersion.begin(), targetVersion.end());
        if (RunTool(command) != 0) throw std::runtime_error("packing " + targetVersion + " failed");
    }
    return folder;
}

ProgramProcess::ProgramProcess(const std::filesystem::path& folder, const std::wstring& arguments,
                               const std::filesystem::path& errorFile) {
    // The emulator finds its scenario and state beside itself, not through the test's settings.
    for (const char* name : {"MAVREK_EMU_SCENARIO", "MAVREK_EMU_STATE", "MAVREK_EMU_LOG"}) {
        testing_support::UnsetEnvironment(name);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!errorFile.empty()) {
        // The handle must be inheritable for the child to receive it; its standard output and
        // error both go to this one file, and input is left empty.
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        output = ::CreateFileW(errorFile.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + errorFile.string());
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    // The program was packed just before; under wine its file can still be held for a moment
    // after the packing tool has ended, so a start refused is tried again a few times.
    BOOL started = FALSE;
    DWORD error = 0;
    // Up to 20 attempts 100 ms apart, under two seconds in all; only the last attempt's error
    // reaches the message.
    for (int attempt = 0; attempt < 20 && !started; ++attempt) {
        if (attempt > 0) ::Sleep(100);
        std::wstring line = Quoted(folder / "mavrek.exe") + (arguments.empty() ? L"" : L" " + arguments);
        // Handles are inherited only when an output file was opened.
        started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE, 0, nullptr,
                                   folder.wstring().c_str(), &startup, &info_);
        if (!started) error = ::GetLastError();
    }
    // The child holds its own inherited copy, so closing this one leaves its output working.
    if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
    if (!started) throw std::runtime_error("cannot start mavrek.exe (error " + std::to_string(error) + ")");
}

ProgramProcess::~ProgramProcess() {
    if (info_.hProcess == nullptr) return;
    // A program still running is ended with exit code 99 and given up to ten seconds before its
    // handles are closed.
    if (Running()) {
        ::TerminateProcess(info_.hProcess, 99);
        ::WaitForSingleObject(info_.hProcess, 10000);
    }
    ::CloseHandle(info_.hThread);
    ::CloseHandle(info_.hProcess);
}

bool ProgramProcess::Running() const { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

std::optional<DWORD> ProgramProcess::WaitForExit(std::chrono::milliseconds timeout) {
    // A timeout and a failed wait both give no value; the exit code is read only after the process
    // has ended.
    if (::WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

HWND ProgramProcess::WaitForWindow(const std::string& title, std::chrono::milliseconds timeout) const {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            const auto windows = WindowsTitled(Id(), title);
            found = windows.empty() ? nullptr : windows.front();
            // Stops early once the process has exited, returning null; otherwise the first visible
            // window with that exact title is taken.
            return found != nullptr || !Running();
        },
        timeout);
    return found;
}

std::optional<Box> ProgramProcess::WaitForBox(std::chrono::milliseconds timeout) const {
    std::optional<Box> box;
    WaitUntil(
        [&] {
            // Looks for a standard dialog-class window titled Tolvane first, then Error; windows
            // with these titles but another class are passed over.
            for (const char* caption : {"Tolvane", "Error"}) {
                for (HWND window : WindowsTitled(Id(), caption)) {
                    if (ClassName(window) == "#32770") {
                        box = ReadBox(window);
                        return true;
                    }
                }
            }
            return !Running();
        },
        timeout);
    return box;
}

std::vector<HWND> WindowsTitled(DWORD processId, const std::string& title) {
    Search search{processId, title, true, {}};
    ::EnumWindows(CollectTitled, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Unlike WindowsTitled, includes every process and hidden windows.
std::vector<HWND> AllWindowsTitled(const std::string& title) {
    Search search{0, title, false, {}};
    ::EnumWindows(CollectTitled, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Posts the notification a button click would send, with the button's handle, then waits up to
// kStepTimeout for the box to close or hide, returning either way.
void Answer(const Box& box, int button) {
    HWND control = ::GetDlgItem(box.window, button);
    ::PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    WaitUntil([&] { return !::IsWindow(box.window) || !::IsWindowVisible(box.window); }, kStepTimeout);
}

std::string WindowText(HWND window) {
    char text[1024] = {};
    // At most 1023 characters; a zero or failed length gives an empty string.
    const int length = ::GetWindowTextA(window, text, sizeof text);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string ControlText(HWND control) {
    char text[1024] = {};
    DWORD_PTR length = 0;
    // SMTO_ABORTIFHUNG with a ten-second limit keeps a hung program from stalling the test; on
    // failure the text is empty.
    if (!::SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                               10000, &length)) {
        return {};
    }
    return std::string(text, std::min<std::size_t>(length, sizeof text));
}

std::string ClassName(HWND window) {
    char name[256] = {};
    const int length = ::GetClassNameA(window, name, sizeof name);
    return std::string(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

RECT PlaceInParent(HWND control) {
    RECT place{};
    ::GetWindowRect(control, &place);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(control), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// The message is posted, so this returns before the button has acted on it.
void Click(HWND button) { ::PostMessageA(button, BM_CLICK, 0, 0); }

}  // namespace window_test
