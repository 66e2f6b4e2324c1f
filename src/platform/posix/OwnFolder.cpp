/*
 * Opens a folder of the running user's own by walking its absolute path one name at a time through
 * descriptors. Each name is examined with fstatat without following, made with mkdirat when
 * missing, opened with openat relative to the folder before it, and checked again through fstat on
 * the opened descriptor. Folders on the way must pass CheckWayFolder and the last one
 * CheckOwnFolder. A link on the way is read, and its target's names are put in front of those
 * still to walk. OpenedFolder owns each descriptor and carries the refusal text, so a refusal
 * closes whatever `current` held when it goes out of scope.
 */
#include "platform/posix/OwnFolder.h"
#include "platform/SystemWords.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

namespace platform {

namespace {

// As many links as the kernel follows on one path before it gives up (ELOOP).
constexpr int kMostLinksOnTheWay = 40;

// O_DIRECTORY fails on anything but a folder and O_NOFOLLOW fails on a link, so a name swapped
// after the fstatat is not followed.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool OthersCanWrite(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

base::Result<base::Done> Refused(std::string reason) { return base::Result<base::Done>::Refuse(std::move(reason)); }

// The names of `path` below its root, without the empty and "." ones that change nothing.
std::deque<std::string> NamesOf(const std::filesystem::path& path) {
    std::deque<std::string> names;
    // relative_path drops the root, so "/a/./b/" gives "a" and "b": the trailing separator's empty
    // part and "." are dropped, while ".." stays for the walk.
    for (const auto& part : path.relative_path()) {
        if (!part.empty() && part != ".") names.push_back(part.string());
    }
    return names;
}

}  // namespace

std::string KindName(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

// The write test passes a sticky folder through S_ISVTX: mode 1777 passes, 0777 is refused, and
// 0755 passes.
base::Result<base::Done> CheckWayFolder(const struct stat& info, uid_t user, const std::string& name) {
    if (!S_ISDIR(info.st_mode)) return Refused(name + " is " + KindName(info.st_mode) + ", not a folder");
    if (info.st_uid != user && info.st_uid != 0) {
        return Refused(name + " belongs to user " + std::to_string(info.st_uid) + ", neither the running user " +
                       std::to_string(user) + " nor root");
    }
    if (OthersCanWrite(info.st_mode) && (info.st_mode & S_ISVTX) == 0) {
        return Refused(name + " can be written by others and is not sticky, mode " + ModeText(info.st_mode));
    }
    return base::Passed();
}

// Unlike a folder on the way, root ownership passes here only when `user` is 0, and a sticky bit
// does not excuse writes by others. Private refuses any 077 bit, so 0750 is refused; under
// OthersMayNotWrite 0750 passes and 0770 fails.
base::Result<base::Done> CheckOwnFolder(const struct stat& info, uid_t user, OwnFolderRule rule) {
    if (!S_ISDIR(info.st_mode)) return Refused("it is " + KindName(info.st_mode) + ", not a folder");
    if (info.st_uid != user) {
        return Refused("it belongs to user " + std::to_string(info.st_uid) + ", not to the running user " + std::to_string(user));
    }
    if (rule == OwnFolderRule::Private && (info.st_mode & 077) != 0) {
        return Refused("other users have access to it (mode " + ModeText(info.st_mode) + ")");
    }
    if (OthersCanWrite(info.st_mode)) return Refused("others can write to it, mode " + ModeText(info.st_mode));
    return base::Passed();
}

OpenedFolder::~OpenedFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), problem_(std::move(other.problem_)) {}

// The self check keeps a self-move from closing the descriptor it would keep.
OpenedFolder& OpenedFolder::operator=(OpenedFolder&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        problem_ = std::move(other.problem_);
    }
    return *this;
}

OpenedFolder OpenOwnFolder(const std::filesystem::path& folder, uid_t user) {
    if (folder.empty()) return OpenedFolder::Refused("no folder is named");
    std::error_code error;
    // A relative folder is joined to the current folder; a failure of absolute() is reported
    // through `error`.
    const std::filesystem::path absolute = folder.is_absolute() ? folder : std::filesystem::absolute(folder, error);
    if (error) return OpenedFolder::Refused("cannot tell where it is: " + error.message());

    std::deque<std::string> names = NamesOf(absolute);
    // The problems of the folder itself speak of it as "it"; those of the way name the folder.
    const auto check = [&](int descriptor, const std::string& name, bool last) -> base::Result<base::Done> {
        struct stat info {};
        if (::fstat(descriptor, &info) != 0) {
            return Refused("cannot examine " + (last ? std::string("it") : name) + ": " + SystemWords(errno));
        }
        // CheckOwnFolder is used with its default rule, OthersMayNotWrite.
        return last ? CheckOwnFolder(info, user) : CheckWayFolder(info, user, name);
    };

    std::filesystem::path walked = "/";
    OpenedFolder current = OpenedFolder::Open(::open("/", kFolderFlags));
    if (!current) return OpenedFolder::Refused("cannot open /: " + SystemWords(errno));
    // When the whole path is "/", the root itself is the last folder, so it must pass
    // CheckOwnFolder and therefore passes only for user 0.
    if (auto checked = check(current.Descriptor(), "/", names.empty()); !checked) return OpenedFolder::Refused(checked.reason());

    // The count covers the whole walk, links found inside link targets included.
    int linksFollowed = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        const bool last = names.empty();
        // `walked` never holds a link, so ".." is its parent, as the kernel would take it.
        const std::filesystem::path here = name == ".." ? walked.parent_path() : walked / name;
        // Messages about the last name call it "it", matching the words of CheckOwnFolder.
        const std::string shown = last ? std::string("it") : here.string();

        struct stat info {};
        // AT_SYMLINK_NOFOLLOW shows a link as a link, not as its target.
        if (::fstatat(current.Descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return OpenedFolder::Refused("cannot examine " + shown + ": " + SystemWords(errno));
            // EEXIST: someone made it just now; what it is gets checked like any folder found.
            if (::mkdirat(current.Descriptor(), name.c_str(), 0700) != 0 && errno != EEXIST) {
                return OpenedFolder::Refused("cannot create " + shown + ": " + SystemWords(errno));
            }
            // Examined again without following, since what was made, or raced in, may be a link or
            // a file.
            if (::fstatat(current.Descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return OpenedFolder::Refused("cannot examine " + shown + ": " + SystemWords(errno));
            }
        }

        if (S_ISLNK(info.st_mode) && !last) {
            // A link's target cannot change; only whoever may replace the link could move the way.
            if (info.st_uid != user && info.st_uid != 0) {
                return OpenedFolder::Refused(here.string() + " is a symbolic link of user " + std::to_string(info.st_uid) +
                                             ", neither the running user " + std::to_string(user) + " nor root");
            }
            if (++linksFollowed > kMostLinksOnTheWay) {
                return OpenedFolder::Refused("more than " + std::to_string(kMostLinksOnTheWay) +
                                             " symbolic links on the way to it");
            }
            // For a link, st_size is the length of its target; the extra byte lets a target that
            // grew be caught below. Example: target "b/c", size 3, gives a buffer of 4. When the
            // size is 0, PATH_MAX is used.
            std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
            const ssize_t length = ::readlinkat(current.Descriptor(), name.c_str(), target.data(), target.size());
            if (length < 0) return OpenedFolder::Refused("cannot read the link " + here.string() + ": " + SystemWords(errno));
            // readlinkat adds no terminator; a result that fills the buffer means the target is
            // longer than st_size said.
            if (static_cast<std::size_t>(length) >= target.size()) {
                return OpenedFolder::Refused("the link " + here.string() + " changed while it was read");
            }
            target.resize(static_cast<std::size_t>(length));
            const std::filesystem::path leadsTo(target);
            const std::deque<std::string> targetNames = NamesOf(leadsTo);
            // Walking /a/l/d where l leads to "x/y", the names become x, y, d, still from the
            // folder a that holds l.
            names.insert(names.begin(), targetNames.begin(), targetNames.end());
            if (leadsTo.is_absolute()) {
                // The root was checked on the way in; it is opened again to start from it.
                current = OpenedFolder::Open(::open("/", kFolderFlags));
                if (!current) return OpenedFolder::Refused("cannot open /: " + SystemWords(errno));
                walked = "/";
            }
            continue;
        }
        // Anything else that is not a folder is refused here, a link as the last name included.
        if (!S_ISDIR(info.st_mode)) {
            return OpenedFolder::Refused((last ? "it" : here.string()) + " is " + KindName(info.st_mode) + ", not a folder");
        }

        // Opening from the checked parent and then checking the opened descriptor makes the
        // checked folder and the one kept the same object.
        OpenedFolder next = OpenedFolder::Open(::openat(current.Descriptor(), name.c_str(), kFolderFlags));
        if (!next) return OpenedFolder::Refused("cannot open " + shown + ": " + SystemWords(errno));
        if (auto checked = check(next.Descriptor(), here.string(), last); !checked) return OpenedFolder::Refused(checked.reason());
        // Assigning closes the parent's descriptor.
        current = std::move(next);
        walked = here;
    }
    // `current` holds the last folder opened; its descriptor passes to the caller with it.
    return current;
}

}  // namespace platform
