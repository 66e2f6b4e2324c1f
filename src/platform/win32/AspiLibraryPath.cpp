#include <windows.h>

#include "platform/AspiLibraryLocation.h"
#include "platform/SharedLibrary.h"
#include "platform/win32/WideText.h"

namespace platform {

namespace {

// GetVersionExA with the size field of OSVERSIONINFOA set to its 148 bytes. Without a
// compatibility manifest current Windows reports 6.2 here, which is all the choice needs.
WindowsVersion QueryWindowsVersion() {
    OSVERSIONINFOA info{};
    static_assert(sizeof(info) == 148);
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!::GetVersionExA(&info)) return {};
#pragma GCC diagnostic pop
    return {info.dwMajorVersion, info.dwMinorVersion};
}

std::string SystemFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    return Utf8FromWide(std::wstring_view(buffer, length));
}

}  // namespace

std::string AspiLibraryPath() {
    const WindowsVersion version = QueryWindowsVersion();
    // The system folder is asked for only where it is used.
    const bool oldWindows = version.major == 4;
    return WindowsAspiLibraryPath(version, ProgramFolder(), oldWindows ? SystemFolder() : std::string()).value_or("");
}

}  // namespace platform
