// The name of the temporary file a replacement writes beside its target:
// ".<name>.pack-" and six letters or digits. A later run recognises what a killed one left.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace packing {

inline constexpr std::size_t kTemporaryUniqueLength = 6;

inline std::string TemporaryPrefix(const std::filesystem::path& path) {
    return "." + path.filename().string() + ".pack-";
}

inline std::filesystem::path FolderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

inline bool IsTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kTemporaryUniqueLength || name.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

}  // namespace packing
