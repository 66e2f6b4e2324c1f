// Whole-file reads and the crash-safe replacement of a file's contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack/Result.h"
#include "release/PackageLocator.h"

namespace packing {

// Reads a regular file whole. `what` names the file in the refusal ("program", "raw image").
// A file larger than `maxSize` is refused from its size alone, before a byte of it is read,
// with "the <what> is N bytes; <limitText>".
Result<std::vector<std::uint8_t>> ReadBinaryFile(const std::filesystem::path& path, std::string_view what,
                                                 std::uint64_t maxSize, std::string_view limitText);

// Reads a program file whole, refusing one larger than kMaxProgramFileSize from its size.
inline Result<std::vector<std::uint8_t>> ReadProgramFile(const std::filesystem::path& program) {
    return ReadBinaryFile(program, "program", kMaxProgramFileSize,
                          "a Mavrek program is a few MiB, and this tool reads none larger than " +
                              std::to_string(kMaxProgramFileSize));
}

// What a replaced file keeps of the file it replaces.
// (Windows keeps none of them for a program file: there the replacement gets the folder's
// inherited access, as any new file does.)
struct FileAttributes {
    std::uint32_t mode = 0;  // permission bits, set-id and sticky bits included
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// A new file of the caller's own, with permission bits `mode`.
FileAttributes CallersNewFile(std::uint32_t mode);

// Replaces the contents of `path` so that it holds either its old bytes or all of `bytes`,
// also after a crash: the new contents go to a hidden temporary file in the same folder
// (".<name>.pack-XXXXXX"), which gets the owner, group and mode of `attributes`, is flushed
// to disk and then renamed over `path`. On a refusal the temporary file is gone and `path` is
// untouched.
Result<Done> ReplaceFileContents(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                 const FileAttributes& attributes);

// Removes the temporary files that a run of ReplaceFileContents for `path` leaves behind when
// it is killed: regular files beside `path` named exactly as it names them. Returns one line
// per file, saying what was removed or why it could not be.
std::vector<std::string> RemoveLeftoverTemporaries(const std::filesystem::path& path);

}  // namespace packing
