// Opening the folder and the files of the run's record so that a run as root writes only into a
// folder of its own user, never through a link planted there, only to regular files of that
// user, and never blocks on a FIFO put where a file should be.
//
// On Windows the files are opened as they always were (fopen); the checks are POSIX ones.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/Result.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace runlog {

enum class RecordFileUse {
    CreateNew,        // only a file that does not exist yet: a taken name fails with EEXIST
    CreateOrReplace,  // a new file, or a regular file of the user's own, cut to nothing
    Append,           // the end of a regular file of the user's own, created when missing
};

// An open record file (new files get mode 0600), or why there is none.
struct RecordFile {
    std::filesystem::path path;
    std::FILE* file = nullptr;  // the caller closes it; opened "a+" for Append, "w" otherwise
    int error = 0;              // errno of the call that failed; 0 when a check of ours refused
    std::string reason;         // why there is no file, for a message

    explicit operator bool() const { return file != nullptr; }
};

RecordFile OpenRecordFile(const std::filesystem::path& path, RecordFileUse use);

// Checks that `folder` is fit to hold the record and makes what is missing of it (mode 0700):
// every folder on its way, from the root down, is one that only the running user or root can
// change (a sticky one like /tmp counts), and the folder itself is a folder, not a symbolic
// link, of the user's own that nobody else can write (platform::OpenOwnFolder). Refuses, saying why it
// is not, naming the folder at fault when it is one on the way.
base::Result<base::Done> PrepareStateFolder(const std::filesystem::path& folder);

#ifndef _WIN32
// The check of a record file, over what stat said, for `user` (the effective user id).
base::Result<base::Done> CheckRecordFile(const struct stat& file, uid_t user);
#endif

}  // namespace runlog
