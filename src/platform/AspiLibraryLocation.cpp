/*
 * Picks the ASPI library's full path from the Windows version: the system folder for the listed
 * major-4 versions, otherwise the program folder.
 */
#include "platform/AspiLibraryLocation.h"

namespace platform {

std::optional<std::string> WindowsAspiLibraryPath(WindowsVersion version, std::string_view programFolder,
                                                  std::string_view systemFolder) {
    constexpr std::string_view kFileName = "\\wnaspi32.dll";
    if (version.major == 4) {
        // Minor 3 under major 4 gets no path, not the program folder.
        if (version.minor != 0 && version.minor != 10 && version.minor != 90) return std::nullopt;
        if (systemFolder.empty()) return std::nullopt;
        return std::string(systemFolder) + std::string(kFileName);
    }
    if (programFolder.empty()) return std::nullopt;
    return std::string(programFolder) + std::string(kFileName);
}

}  // namespace platform
