// The USB drive's record of everything that reached it through the host's stack: one JSON line
// per command (the bytes of the CDB as they arrived, with its length, the status wrapper sent,
// and the emulator's record of the request) and one per bus event (bind, enable, reset,
// disconnect). The CDB length tells the program's commands (always 12 bytes) from those the
// kernel sends on its own.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "usb/BulkOnly.h"
#include "usb/CommandRunner.h"

namespace usbdrive {

class ReceivedLog {
public:
    // Appends to `path`; an empty path records nothing.
    explicit ReceivedLog(const std::filesystem::path& path);

    void Command(std::string_view drive, const CommandWrapper& command, const CommandOutcome& outcome);
    void Event(std::string_view drive, std::string_view event);

private:
    void Write(const std::string& line);

    std::mutex mutex_;
    std::ofstream file_;
};

}  // namespace usbdrive
