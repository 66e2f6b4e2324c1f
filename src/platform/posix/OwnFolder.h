// A folder of the running user's own, reached so that nobody else can have a hand in it: every
// folder on its way, from the root down, is one that only the user or root can change, and the
// folder itself is the user's. Missing folders are made on the way, mode 0700, each relative to
// its opened parent, so a name swapped between the check and the making is never followed.
//
// Once a folder has been opened this way, opening files in it by their full path reaches the
// same place: no name on its way can be replaced by anyone but the user or root.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "base/Result.h"

namespace platform {

// "a folder", "a symbolic link", "a FIFO"... for a message.
std::string KindName(mode_t mode);

// A folder on the way to one of ours: a folder owned by `user` or by root that no one else can
// write to, unless it is sticky (like /tmp), where no one else can move or replace what is not
// theirs. Refuses, the folder named `name` in the words, when `info` is not such a folder.
base::Result<base::Done> CheckWayFolder(const struct stat& info, uid_t user, const std::string& name);

// How far a folder of the user's own keeps others out: they may not change what is in it, or
// they may not even look (a folder holding a socket or a lock that only its user may reach).
enum class OwnFolderRule { OthersMayNotWrite, Private };

// The folder itself: a folder (not a link) owned by `user` that no one else can write to (or,
// Private, have any access to). Refuses when `info` is not; the words speak of the folder as "it".
base::Result<base::Done> CheckOwnFolder(const struct stat& info, uid_t user,
                                        OwnFolderRule rule = OwnFolderRule::OthersMayNotWrite);

// An open folder (O_DIRECTORY), closed with this object, or why there is none.
class OpenedFolder {
public:
    OpenedFolder() = default;
    static OpenedFolder Open(int descriptor) { return OpenedFolder(descriptor, {}); }
    static OpenedFolder Refused(std::string problem) { return OpenedFolder(-1, std::move(problem)); }
    ~OpenedFolder();
    OpenedFolder(OpenedFolder&& other) noexcept;
    OpenedFolder& operator=(OpenedFolder&& other) noexcept;
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;

    explicit operator bool() const { return descriptor_ >= 0; }
    int Descriptor() const { return descriptor_; }
    const std::string& Problem() const { return problem_; }

private:
    OpenedFolder(int descriptor, std::string problem) : descriptor_(descriptor), problem_(std::move(problem)) {}
    int descriptor_ = -1;
    std::string problem_;
};

// Walks `folder` (a relative one from the current folder's full path) from the root down and
// opens it for `user` (the effective user id). Each folder on the way must pass
// CheckWayFolder and the last one CheckOwnFolder; a missing one is made, mode 0700. A
// symbolic link on the way is followed only when the user or root owns it (its target is walked
// the same way); the last name is never followed. Refused with the reason naming the folder at
// fault, e.g. "/home/alice belongs to user 1000, neither the running user 0 nor root".
OpenedFolder OpenOwnFolder(const std::filesystem::path& folder, uid_t user);

}  // namespace platform
