/*
 * Deletes regular files an interrupted earlier run left in the program's folder, matched by
 * IsTemporaryName against the program's temporary prefix, and returns one line per file found.
 */
#include <algorithm>
#include <system_error>

#include "pack/BinaryFile.h"
#include "pack/TemporaryName.h"

namespace packing {

namespace fs = std::filesystem;

std::vector<std::string> RemoveLeftoverTemporaries(const fs::path& path) {
    std::vector<std::string> lines;
    const std::string prefix = TemporaryPrefix(path);
    std::error_code ec;
    fs::directory_iterator entries(FolderOf(path), ec);
    // An unreadable folder yields no lines rather than a refusal.
    if (ec) return lines;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Never a link, a folder or anything else that only happens to carry such a name.
        if (!IsTemporaryName(name, prefix) || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        std::error_code removal;
        // remove returns false with no error when the file vanished meanwhile, hence "it is gone".
        if (fs::remove(entry.path(), removal)) {
            lines.push_back("removed " + entry.path().string() + ", left by an earlier interrupted run");
        } else {
            lines.push_back("cannot remove " + entry.path().string() + ", left by an earlier interrupted run: " +
                            (removal ? removal.message() : std::string("it is gone")));
        }
    }
    // Sorted so the report does not depend on directory order.
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace packing
