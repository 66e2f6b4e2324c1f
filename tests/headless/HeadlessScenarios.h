// Scenarios the headless runs share: one drive beside a disk, the same with a chunk that fails,
// and whether a run sent any image chunk.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace headless_tests {

// A bus with a disk at 0:0 and one drive at 0:1 (id "drive").
inline nlohmann::json OneDrive(const std::string& revision, const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json drive = {{"adapter", 0}, {"target", 1}, {"id", "drive"}, {"vendor", "ORB"}, {"product", "DVD-RW TEST"},
                  {"revision", revision}, {"modelLetter", revision.substr(0, 1)}};
    drive.update(extra);
    return {{"adapters", nlohmann::json::array({{{"targets", 8}}})},
            {"devices", nlohmann::json::array({{{"adapter", 0}, {"target", 0}, {"type", 0}}, drive})}};
}

inline nlohmann::json ChunkFails() {
    return OneDrive("UB10", {{"faults",
                              {{"fail", nlohmann::json::array({{{"command", "WriteImageData"},
                                                      {"nth", 5},
                                                      {"sense", {{"key", 3}, {"asc", 12}, {"ascq", 0}}}}})}}}});
}

inline bool AnyChunkSent(const std::vector<nlohmann::json>& requests) {
    for (const auto& request : requests) {
        if (request.at("cdb").get<std::string>().starts_with("F3 0F 82")) return true;
    }
    return false;
}

}  // namespace headless_tests
