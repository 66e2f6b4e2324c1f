/*
 * Decides whether a run as root may load a library file: CheckLibraryWriters gathers the library,
 * its folder and, when the path is a link, the file it resolves to and that file's folder. It
 * passes each one's stat to CheckWriters, which refuses modes writable by group or others, and
 * owners other than root and the program's owner. The first refusal is wrapped with the library
 * path and which place failed.
 */
#include "platform/posix/LibraryWriters.h"
#include "platform/SystemWords.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

base::Result<base::Done> CheckWriters(const struct stat& info, uid_t programOwner) {
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return base::Result<base::Done>::Refuse("its group or other users can write to it, mode " + ModeText(info.st_mode));
    }
    // Owner 0 always passes this test; when programOwner is 0, only root-owned places pass.
    if (info.st_uid != 0 && info.st_uid != programOwner) {
        return base::Result<base::Done>::Refuse("it belongs to user " + std::to_string(info.st_uid) +
                                                ", neither root nor the owner of the program (user " +
                                                std::to_string(programOwner) + ")");
    }
    return base::Passed();
}

base::Result<base::Done> CheckLibraryWriters(const std::string& path, uid_t programOwner) {
    const auto folderOf = [](const std::string& file) {
        const std::string folder = std::filesystem::path(file).parent_path().string();
        // parent_path of a bare name such as "lib.so" is empty, so "/" is used; "/lib.so" already
        // yields "/".
        return folder.empty() ? std::string("/") : folder;
    };
    // What the loader reads, and every folder in which a name on the way could be replaced.
    std::vector<std::pair<std::string, std::string>> places = {{"the library", path}, {"the folder", folderOf(path)}};
    struct stat link {};
    // lstat sees the link itself rather than its target; realpath then resolves the whole chain,
    // so the final file and its folder are added.
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        if (real) {
            places.emplace_back("the file it links to", real.get());
            places.emplace_back("the folder", folderOf(real.get()));
        }
    }
    for (const auto& [what, place] : places) {
        struct stat info {};
        // A place that cannot be examined is skipped, leaving dlopen to report a missing file.
        if (::stat(place.c_str(), &info) != 0) continue;
        if (const auto checked = CheckWriters(info, programOwner); !checked) {
            return base::Result<base::Done>::Refuse("as root, " + path + " is not loaded: " + what + " " + place +
                                                    " can be changed by others (" + checked.reason() +
                                                    "); only root or the program's owner may be able to write it");
        }
    }
    return base::Passed();
}

}  // namespace platform
