// Where the program looks for its ASPI library: a full path, never a name for the system's
// search order and never the current directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The Windows version as GetVersionExA reports it.
struct WindowsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
};

// The library's full path for a Windows version: on Windows 95, 98, Me and NT 4.0 (major
// version 4, minor 0, 10 or 90) the system folder, where their ASPI layer was installed; on
// every later version the program's own folder. Other 4.x versions get no path, and so no
// library.
std::optional<std::string> WindowsAspiLibraryPath(WindowsVersion version, std::string_view programFolder,
                                                  std::string_view systemFolder);

// The library's full path on the running system; empty when there is none to load.
std::string AspiLibraryPath();

}  // namespace platform
