// Runs a built tool as a separate process and collects its exit status and output.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tooltest {

struct ToolRun {
    int status = -1;  // the exit status; -1 when the process did not exit normally
    std::string out;
    std::string err;
};

ToolRun RunTool(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace tooltest
