// Replacing a file's contents in one step on Windows: a reader (or a crash) meets either the
// old contents or the new ones in full, never a part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to a new file beside `path`, named `temporaryPrefix` and six random letters or
// digits (so that a later run can recognise what a killed one left), flushes it to the disk and
// moves it over `path`. Returns an empty text on success, otherwise what failed; `path` is then
// untouched and the temporary file removed.
std::string ReplaceFileContents(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                std::string_view temporaryPrefix);

}  // namespace platform
