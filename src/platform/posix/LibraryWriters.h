// Who besides root could change a library that a run as root is about to load: a library that
// another user can replace would run that user's code as root.
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/Result.h"

namespace platform {

// Passes when the file or folder that `info` describes can be written by no one but root and
// `programOwner` (the owner of the running program's file); otherwise refuses with who else can.
base::Result<base::Done> CheckWriters(const struct stat& info, uid_t programOwner);

// Whether a run as root may load the library at `path` (a full path): the library, the folder it
// lies in, and, when `path` is a link, the file it leads to and that file's folder, must pass
// CheckWriters; the refusal says which did not. A file that cannot be examined is left to the
// loader to report.
base::Result<base::Done> CheckLibraryWriters(const std::string& path, uid_t programOwner);

}  // namespace platform
