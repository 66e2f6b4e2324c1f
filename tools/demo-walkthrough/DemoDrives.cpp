/*
 * Reads back what the demo's emulated drives hold and what they were asked to do, and turns both
 * into lines for the terminal. ReadDriveRevisions rebuilds each kept drive's revision from its
 * scenario spec with the state folder laid over it, so calling it before and after a run gives two
 * lists that DescribeRevisionChanges pairs by id. SummariseRequestLog folds the request log into
 * one DriveRequests per adapter and target, and DescribeRequests formats one of them.
 */
#include "DemoDrives.h"

#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "protocol/AspiInterface.h"
#include "emulator/CommandKind.h"
#include "emulator/DriveState.h"
#include "emulator/HexBytes.h"
#include "protocol/HexText.h"
#include "emulator/StateStore.h"

namespace demo {

std::vector<DriveRevision> ReadDriveRevisions(const emulator::Scenario& scenario,
                                              const std::filesystem::path& stateFolder) {
    const emulator::StateStore store(stateFolder);
    std::vector<DriveRevision> drives;
    for (const emulator::DeviceSpec& spec : scenario.devices) {
        // Only CD/DVD drives with an id count as kept drives; every other device of the scenario
        // is left out.
        if (!spec.IsCdrom() || spec.id.empty()) continue;
        // Starting from the scenario's initial state means a drive with nothing stored still
        // reports its scenario revision once Load has laid the stored state over it.
        emulator::DriveState state = emulator::InitialDriveState(spec);
        store.Load(spec.id, state);
        drives.push_back({spec.id, state.revision});
    }
    return drives;
}

std::vector<std::string> DescribeRevisionChanges(const std::vector<DriveRevision>& before,
                                                 const std::vector<DriveRevision>& after) {
    std::vector<std::string> lines;
    for (const DriveRevision& was : before) {
        // A drive of `before` that is missing from `after` reads "UB10 -> unknown". The loop does
        // not stop at a match, so with repeated ids the last one wins; drives only in `after` get
        // no line.
        std::string now = "unknown";
        for (const DriveRevision& drive : after) {
            if (drive.id == was.id) now = drive.revision;
        }
        lines.push_back("  " + was.id + ": firmware revision " +
                        (now == was.revision ? now + " (unchanged)" : was.revision + " -> " + now));
    }
    return lines;
}

std::vector<DriveRequests> SummariseRequestLog(const std::filesystem::path& logFile) {
    // Keyed by (adapter, target), so every entry for one address folds into one summary and
    // iteration comes out sorted by adapter, then target.
    std::map<std::pair<int, int>, DriveRequests> drives;
    // A missing file leaves the stream failed, getline reads nothing and the summary is empty.
    std::ifstream file(logFile);
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        // Blank lines are counted too, so the number in an error is the line's place in the file,
        // starting at 1.
        ++number;
        if (line.empty()) continue;
        try {
            const auto entry = nlohmann::json::parse(line);
            const int adapter = entry.at("adapter").get<int>();
            const int target = entry.at("target").get<int>();
            const auto cdb = emulator::ParseHexBytes(entry.at("cdb").get<std::string>(), "cdb");
            // Any status other than SS_COMP counts as not completed.
            const bool completed = entry.at("status").get<int>() == aspi::SS_COMP;

            // Any request, whatever its command, creates the address's entry, so a drive that saw
            // no image writes still appears with 0 chunks.
            DriveRequests& requests = drives[{adapter, target}];
            requests.adapter = static_cast<std::uint8_t>(adapter);
            requests.target = static_cast<std::uint8_t>(target);
            switch (emulator::ClassifyCdb(cdb)) {
                case emulator::CommandKind::WriteImageData:
                    // Failed chunk writes are not counted.
                    if (completed) ++requests.chunksWritten;
                    break;
                case emulator::CommandKind::CommitImage:
                case emulator::CommandKind::FinishDownload:
                    // Each commit or finish overwrites the one before, so the last in the log
                    // wins, together with its failure flag.
                    requests.completion = hextext::HexBytes(cdb);
                    requests.completionFailed = !completed;
                    break;
                default:
                    break;
            }
        } catch (const std::exception& error) {
            throw std::runtime_error(logFile.string() + ": line " + std::to_string(number) +
                                     " is not a request log entry: " + error.what());
        }
    }
    std::vector<DriveRequests> summary;
    for (const auto& [address, requests] : drives) summary.push_back(requests);
    return summary;
}

std::string DescribeRequests(const DriveRequests& requests) {
    std::string text = "  adapter " + std::to_string(requests.adapter) + " target " +
                       std::to_string(requests.target) + ": " + std::to_string(requests.chunksWritten) +
                       " image chunks written";
    // The completion part is added only when a commit or finish was seen, e.g. "  adapter 0 target
    // 1: 32 image chunks written, completing command failed: CDB F3 0F 80".
    if (requests.completion) {
        text += requests.completionFailed ? ", completing command failed: CDB " : ", completed with CDB ";
        text += *requests.completion;
    }
    return text;
}

}  // namespace demo
