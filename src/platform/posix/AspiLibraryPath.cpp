/*
 * Builds the library path beside the executable; an empty program folder yields an empty path.
 */
#include "platform/AspiLibraryLocation.h"
#include "platform/SharedLibrary.h"

namespace platform {

std::string AspiLibraryPath() {
    const std::string folder = ProgramFolder();
    return folder.empty() ? std::string() : folder + "/" + AspiLibraryFileName();
}

}  // namespace platform
