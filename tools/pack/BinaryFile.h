// Whole-file reads and the crash-safe replacement of a file's contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "pack/Result.h"

namespace packing {

// Reads a regular file whole. `what` names the file in the refusal ("program", "raw image").
Result<std::vector<std::uint8_t>> ReadBinaryFile(const std::filesystem::path& path, std::string_view what);

// Replaces the contents of `path` so that it holds either its old bytes or all of `bytes`,
// also after a crash: the new contents go to a temporary file in the same folder, which gets
// `permissions`, is flushed to disk and then renamed over `path`. On a refusal the temporary
// file is gone and `path` is untouched.
Result<Done> ReplaceFileContents(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                 std::filesystem::perms permissions);

}  // namespace packing
