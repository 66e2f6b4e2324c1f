// Durable writes on POSIX systems, shared by the program replacement and the bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace packing {

// Writes all of `bytes`, resuming after partial writes and interruptions.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes);

// Makes a rename in `folder` itself durable. The new contents are already on disk when this
// runs, so a folder that cannot be flushed (some file systems refuse) does not undo anything.
void FlushFolder(const std::filesystem::path& folder);

}  // namespace packing
