// Who besides root could change a library that a run as root is about to load: a library that
// another user can replace would run that user's code as root.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace platform {

// Why the file or folder that `info` describes can be written by someone other than root and
// `programOwner` (the owner of the running program's file); nothing when it cannot.
std::optional<std::string> OthersCanWrite(const struct stat& info, uid_t programOwner);

// Why a run as root must not load the library at `path` (a full path): the library, the folder
// it lies in, and, when `path` is a link, the file it leads to and that file's folder. Nothing
// when none of them can be written by others; a file that cannot be examined is left to the
// loader to report.
std::optional<std::string> LibraryWritableByOthers(const std::string& path, uid_t programOwner);

}  // namespace platform
