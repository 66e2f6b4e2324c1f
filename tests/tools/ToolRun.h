// Runs a built tool as a separate process and collects its exit status and output.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tooltest {

struct ToolRun {
    int status = -1;  // the exit status; -1 when the process did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

struct RunOptions {
    // Runs the tool as this user and group, with no supplementary groups (needs root).
    std::optional<uid_t> user;
    std::optional<gid_t> group;
    // The largest file the tool may write (RLIMIT_FSIZE); past it the kernel kills it.
    std::optional<rlim_t> fileSizeLimit;
    // The folder the tool starts in; unset: the test's own.
    std::optional<std::filesystem::path> workingFolder;
};

ToolRun RunTool(const std::filesystem::path& executable, const std::vector<std::string>& args,
                const RunOptions& options = {});

// Runs a shell command line with the given arguments ($1, $2, ...): for the system tools that a
// publisher or the owner of a bundle runs (sha256sum, tar, minisign).
ToolRun Shell(const std::string& script, const std::vector<std::string>& args);

}  // namespace tooltest
