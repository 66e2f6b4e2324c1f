#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/posix/FileDescriptor.h"
#include "platform/posix/OwnFolder.h"
#include "platform/SystemWords.h"

namespace platform {

namespace {

constexpr const char* kFolderName = "mavrek";
// Byte 0 is the guard itself. Byte 1 is locked once the holder has written its run, so that a
// reader never takes what a previous holder left in the file for the current holder's run.
constexpr off_t kGuardByte = 0;
constexpr off_t kRecordByte = 1;
constexpr std::string_view kRunPrefix = "run ";
constexpr std::size_t kLongestRecord = 4096;

using Descriptor = FileDescriptor;

// Why opening `name` in `parent` as a folder, without following a link, failed with `error`.
std::string OpenFolderProblem(int parent, const char* name, int error) {
    struct stat info {};
    if (error == ELOOP || (error == ENOTDIR && ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(info.st_mode))) {
        return "it is a symbolic link";
    }
    if (error == ENOTDIR) return "it is not a folder";
    return SystemWords(error);
}

Descriptor OpenFolderNoLink(int parent, const char* name) {
    return Descriptor(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The lock's folder: the user's own, that no one else can enter.
base::Result<base::Done> CheckPrivate(const struct stat& info) {
    return CheckOwnFolder(info, ::geteuid(), OwnFolderRule::Private);
}

// A folder the lock's folder may be made in: the user's or root's, and one where no one else
// can rename or remove what the user puts there (not writable by others, or sticky).
base::Result<base::Done> CheckTrustedParent(const struct stat& info) { return CheckWayFolder(info, ::geteuid(), "it"); }

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

struct LockFolder {
    Descriptor descriptor;
    std::string path;
    std::string problem;  // set when descriptor is not
};

// "mavrek" inside the opened place `base` (at `basePath`): opened without following a link,
// made when missing and `create`, and private to the user.
LockFolder OpenLockFolderIn(const Descriptor& base, const std::string& basePath, bool create) {
    LockFolder opened;
    opened.path = basePath + "/" + kFolderName;
    Descriptor folder = OpenFolderNoLink(base.get(), kFolderName);
    if (!folder && errno == ENOENT && create) {
        if (::mkdirat(base.get(), kFolderName, 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            opened.problem = opened.path + ": cannot create it: " + SystemWords(error);
            return opened;
        }
        folder = OpenFolderNoLink(base.get(), kFolderName);
    }
    if (!folder) {
        const int error = errno;
        opened.problem = opened.path + ": " +
                         (error == ENOENT ? std::string("it does not exist") : OpenFolderProblem(base.get(), kFolderName, error));
        return opened;
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) {
        const int error = errno;
        opened.problem = opened.path + ": " + SystemWords(error);
        return opened;
    }
    if (const auto checked = CheckPrivate(info); !checked) {
        opened.problem = opened.path + ": " + checked.reason();
        return opened;
    }
    opened.descriptor = std::move(folder);
    return opened;
}

LockFolder InRuntimeFolder(const std::string& runtimeFolder, bool create) {
    LockFolder opened;
    if (runtimeFolder.empty()) {
        opened.problem = "XDG_RUNTIME_DIR is not set";
        return opened;
    }
    const std::string path = WithoutTrailingSlashes(runtimeFolder);
    const std::string named = "the runtime folder " + path;
    if (path.front() != '/') {
        opened.problem = named + ": not an absolute path";
        return opened;
    }
    const Descriptor base = OpenFolderNoLink(AT_FDCWD, path.c_str());
    const int openError = errno;
    struct stat info {};
    if (!base) {
        opened.problem = named + ": " + OpenFolderProblem(AT_FDCWD, path.c_str(), openError);
    } else if (::fstat(base.get(), &info) != 0) {
        const int error = errno;
        opened.problem = named + ": " + SystemWords(error);
    } else if (const auto checked = CheckPrivate(info); !checked) {
        opened.problem = named + ": " + checked.reason();
    } else {
        return OpenLockFolderIn(base, path, create);
    }
    return opened;
}

LockFolder InCacheFolder(const std::string& cacheFolder, bool create) {
    LockFolder opened;
    if (cacheFolder.empty()) {
        opened.problem = "no cache folder (neither XDG_CACHE_HOME nor HOME is set)";
        return opened;
    }
    const std::string path = WithoutTrailingSlashes(cacheFolder);
    const std::string named = "the cache folder " + path;
    const std::filesystem::path asPath(path);
    if (!asPath.is_absolute() || !asPath.has_relative_path()) {
        opened.problem = named + ": not an absolute path below /";
        return opened;
    }
    const std::string parentPath = asPath.parent_path().string();
    const std::string name = asPath.filename().string();
    if (name == "." || name == "..") {
        opened.problem = named + ": its name leads elsewhere";
        return opened;
    }

    // Links above the cache folder are the user's own setting; the cache folder itself and
    // everything in it are opened without following one.
    const Descriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        const int error = errno;
        opened.problem = named + ": cannot open " + parentPath + ": " + SystemWords(error);
        return opened;
    }
    Descriptor base = OpenFolderNoLink(parent.get(), name.c_str());
    if (!base && errno == ENOENT && create) {
        struct stat parentInfo {};
        if (::fstat(parent.get(), &parentInfo) != 0) {
            const int error = errno;
            opened.problem = named + ": cannot examine " + parentPath + ": " + SystemWords(error);
            return opened;
        }
        if (const auto checked = CheckTrustedParent(parentInfo); !checked) {
            opened.problem = named + ": not made inside " + parentPath + ", since " + checked.reason();
            return opened;
        }
        if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            opened.problem = named + ": cannot create it: " + SystemWords(error);
            return opened;
        }
        base = OpenFolderNoLink(parent.get(), name.c_str());
    }
    struct stat info {};
    if (!base) {
        const int error = errno;
        opened.problem = named + ": " +
                         (error == ENOENT ? std::string("it does not exist") : OpenFolderProblem(parent.get(), name.c_str(), error));
    } else if (::fstat(base.get(), &info) != 0) {
        const int error = errno;
        opened.problem = named + ": " + SystemWords(error);
    } else if (const auto checked = CheckTrustedParent(info); !checked) {
        opened.problem = named + ": " + checked.reason();
    } else {
        return OpenLockFolderIn(base, path, create);
    }
    return opened;
}

LockFolder OpenChosenFolder(const InstanceLockPlaces& places, bool create) {
    LockFolder runtime = InRuntimeFolder(places.runtimeFolder, create);
    if (runtime.descriptor) return runtime;
    LockFolder cache = InCacheFolder(places.cacheFolder, create);
    if (cache.descriptor) return cache;
    LockFolder none;
    none.problem = runtime.problem + "; " + cache.problem;
    return none;
}

// The lock file in `folder`: a regular file of the user's own with no other name, never
// reached through a link, never blocking (a FIFO in its place).
Descriptor OpenLockFile(const Descriptor& folder, const std::string& path, bool create, std::string* problem) {
    const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    Descriptor file(::openat(folder.get(), kInstanceLockFileName, flags, 0600));
    if (!file) {
        const int error = errno;
        *problem = path + ": " + (error == ELOOP ? std::string("it is a symbolic link") : SystemWords(error));
        return file;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        const int error = errno;
        *problem = path + ": " + SystemWords(error);
    } else if (!S_ISREG(info.st_mode)) {
        *problem = path + ": it is not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        *problem = path + ": it belongs to user " + std::to_string(info.st_uid);
    } else if (info.st_nlink != 1) {
        *problem = path + ": it has other names (hard links)";
    } else {
        return file;
    }
    return Descriptor();
}

bool SetByteLock(int fd, off_t at, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Whether another open file holds a lock on the byte at `at`; errors count as not held.
bool ByteLockedByOthers(int fd, off_t at) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

}  // namespace

InstanceLockPlaces InstanceLockPlacesOfEnvironment() {
    InstanceLockPlaces places;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) places.runtimeFolder = runtime;
    // A relative XDG_CACHE_HOME is invalid and ignored, as the base directory rules say.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
        places.cacheFolder = cache;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        places.cacheFolder = WithoutTrailingSlashes(home) + "/.cache";
    }
    return places;
}

LockFolderChoice ChooseLockFolder(const InstanceLockPlaces& places, bool create) {
    LockFolder opened = OpenChosenFolder(places, create);
    if (!opened.descriptor) return {{}, opened.problem};
    return {opened.path, {}};
}

InstanceLock::InstanceLock(const InstanceLockPlaces& places) {
    LockFolder folder = OpenChosenFolder(places, true);
    if (!folder.descriptor) {
        problem_ = "no private folder for its lock: " + folder.problem;
        return;
    }
    const std::string path = folder.path + "/" + kInstanceLockFileName;
    Descriptor file = OpenLockFile(folder.descriptor, path, true, &problem_);
    if (!file) return;
    if (!SetByteLock(file.get(), kGuardByte, F_WRLCK)) {
        if (errno == EAGAIN || errno == EACCES) {
            state_ = State::HeldByAnother;
            folder_ = folder.path;
        } else {
            const int error = errno;
            problem_ = "cannot lock " + path + ": " + SystemWords(error);
        }
        return;
    }
    // What a previous holder wrote is not this run's.
    if (::ftruncate(file.get(), 0) != 0) {
        const int error = errno;
        problem_ = "cannot clear " + path + ": " + SystemWords(error);
        return;
    }
    descriptor_ = file.release();
    folder_ = folder.path;
    state_ = State::Held;
}

InstanceLock::~InstanceLock() {
    if (descriptor_ < 0) return;
    // The next reader finds no run while no one holds the lock. A file that cannot be cleared
    // does no harm: its record byte is let go with the descriptor all the same.
    const bool cleared = ::ftruncate(descriptor_, 0) == 0;
    static_cast<void>(cleared);
    ::close(descriptor_);
}

bool InstanceLock::RecordRun(std::string_view run) {
    if (state_ != State::Held || run.find('\n') != std::string_view::npos) return false;
    const std::string text = "pid " + std::to_string(::getpid()) + "\n" + std::string(kRunPrefix) + std::string(run) + "\n";
    SetByteLock(descriptor_, kRecordByte, F_UNLCK);
    if (::ftruncate(descriptor_, 0) != 0) return false;
    if (::pwrite(descriptor_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
    return SetByteLock(descriptor_, kRecordByte, F_WRLCK);
}

InstanceLockHolder FindInstanceLockHolder(const InstanceLockPlaces& places) {
    InstanceLockHolder holder;
    const LockFolder folder = OpenChosenFolder(places, false);
    if (!folder.descriptor) return holder;
    std::string unused;
    const Descriptor file = OpenLockFile(folder.descriptor, folder.path + "/" + kInstanceLockFileName, false, &unused);
    if (!file || !ByteLockedByOthers(file.get(), kGuardByte)) return holder;
    holder.held = true;
    if (!ByteLockedByOthers(file.get(), kRecordByte)) return holder;

    std::string text(kLongestRecord, '\0');
    const ssize_t got = ::pread(file.get(), text.data(), text.size(), 0);
    if (got <= 0) return holder;
    text.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line without its end is not a record
        const std::string_view line(text.data() + at, end - at);
        if (line.starts_with(kRunPrefix)) holder.run = std::string(line.substr(kRunPrefix.size()));
        at = end + 1;
    }
    return holder;
}

}  // namespace platform
