// The program file as the target of a write: what its replacement keeps, and whether the
// caller may change it at all.
#pragma once

#include <filesystem>

#include "pack/BinaryFile.h"
#include "pack/Result.h"

namespace packing {

// The owner, group and mode of the file `path` names (a symbolic link followed).
Result<FileAttributes> ReadFileAttributes(const std::filesystem::path& path);

// Refuses a file that the caller could not write in place. The tool replaces the file rather
// than writing into it, which the folder's permissions alone would allow, so the file's own
// permissions are checked here:
// - anyone but root: the kernel's own answer for this process (its effective user and
//   groups, access control lists, read-only mounts);
// - root, whom the kernel lets write every file: a file with no write bit for anyone (0444,
//   0555) is marked "do not change" by its owner, and is refused too.
Result<Done> CheckCallerMayWrite(const std::filesystem::path& path, const FileAttributes& attributes);

}  // namespace packing
