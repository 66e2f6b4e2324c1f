// Reading what the run record wrote, and the shared temporary folder.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "../support/TempFolder.h"
#include "../support/TextFiles.h"

namespace runlog_tests {

using testing_support::Count;
using testing_support::Lines;
using testing_support::ReadText;
using testing_support::TempFolder;

#ifndef _WIN32
// A folder that the running user cannot create, and the reason the system gives for it: inside
// a folder without write permission, or, for root, whom permissions do not stop, under /sys.
// Nothing where neither refuses.
struct UncreatableFolder {
    std::filesystem::path path;
    std::string reason;
};
inline std::optional<UncreatableFolder> FolderThatCannotBeMade(const TempFolder& scratch) {
    std::filesystem::path parent = scratch / "locked";
    if (::geteuid() == 0) {
        parent = "/sys";
    } else {
        std::filesystem::create_directory(parent);
        std::filesystem::permissions(parent, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    const auto path = parent / "mavrek-test";
    if (::mkdir(path.c_str(), 0700) == 0 || errno == ENOENT) return std::nullopt;
    return UncreatableFolder{path, std::strerror(errno)};
}

// A user id that owns nothing on a test machine.
inline constexpr uid_t kAnotherUser = 12345;

// Hands `path` (a link itself, not what it leads to) to kAnotherUser; false when this test
// cannot (it does not run as root).
inline bool GiveToAnotherUser(const std::filesystem::path& path) {
    return ::geteuid() == 0 && ::lchown(path.c_str(), kAnotherUser, kAnotherUser) == 0;
}
#endif

}  // namespace runlog_tests
