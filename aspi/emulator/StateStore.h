// Keeps drive state between runs in a folder: <id>.json (revision and parameter blocks) and
// <id>.flash (the 2 MiB flash memory). Every file is replaced atomically: written to a
// temporary file in the same folder, flushed to disk, then renamed over the old one.
#pragma once

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "emulator/DriveState.h"

namespace emulator {

// A state file that cannot be read, parsed or written; the message names the file.
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StateStore {
public:
    explicit StateStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& Folder() const { return folder_; }

    // Lays what is kept of drive `id` over `state` (the revision and the blocks of the JSON
    // file, the flash file). False when nothing is kept. Throws StateError for a damaged file.
    bool Load(const std::string& id, DriveState& state) const;

    // Writes the JSON file of drive `id`, and the flash file too when `withFlash`, creating
    // the folder when needed. Throws StateError.
    void Save(const std::string& id, const DriveState& state, bool withFlash) const;

private:
    std::filesystem::path folder_;
};

// Replaces `path` with `bytes` atomically (temporary file, fsync, rename, fsync of the folder).
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace emulator
