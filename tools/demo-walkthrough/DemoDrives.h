// What the demo's emulated drives hold and what they were asked to do, read through the
// emulator's own code: its scenario reader, its state store and its command decoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "emulator/Scenario.h"

namespace demo {

struct DriveRevision {
    std::string id;
    std::string revision;
};

// The revision each kept drive of the scenario (a CD/DVD drive with an id) reports now: what
// the state folder keeps of it laid over its initial state, as the emulator does when it
// starts. Throws emulator::StateError for a damaged state file.
std::vector<DriveRevision> ReadDriveRevisions(const emulator::Scenario& scenario,
                                              const std::filesystem::path& stateFolder);

// One line per drive of `before`: "  demo-a: firmware revision UB10 -> UB12", or
// "  demo-a: firmware revision UB12 (unchanged)".
std::vector<std::string> DescribeRevisionChanges(const std::vector<DriveRevision>& before,
                                                 const std::vector<DriveRevision>& after);

// What the request log shows of one drive's update.
struct DriveRequests {
    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    int chunksWritten = 0;                 // image chunks the drive accepted
    std::optional<std::string> completion; // the CDB of its last commit or finish command
    bool completionFailed = false;         // that command did not complete
};

// Reads the emulator's request log (JSON lines), in address order. A missing log reads as
// no requests; a line that is not a log entry throws std::runtime_error naming the line.
std::vector<DriveRequests> SummariseRequestLog(const std::filesystem::path& logFile);

// "  adapter 0 target 1: 32 image chunks written, completed with CDB F3 0F 83 ..."
std::string DescribeRequests(const DriveRequests& requests);

}  // namespace demo
