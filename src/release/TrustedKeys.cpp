/*
 * Loads the minisign public keys a run may trust, either from a folder or from one named file. A
 * key is refused when platform::CheckWriters rejects its file, its folder or that folder's parent
 * for the program's owner. Loading a folder never fails as a whole: each unusable folder or key
 * becomes a message in `ignored`, and the other keys still load. Key files are opened by
 * descriptor, relative to the opened folder, and checked again after opening, so the checks apply
 * to the file actually read.
 */
#include "release/TrustedKeys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/posix/FileDescriptor.h"
#include "platform/posix/LibraryWriters.h"
#include "release/TextFormat.h"
#include "platform/SystemWords.h"

namespace release {

namespace fs = std::filesystem;

namespace {

// ReadKey reads up to one byte past this cap, so it can tell an oversized file without reading all
// of it.
constexpr std::size_t kMaxKeyFileSize = 4096;

// Reads an opened key file of at most kMaxKeyFileSize bytes and parses it.
Result<TrustedKey> ReadKey(int fd, const fs::path& file) {
    using R = Result<TrustedKey>;
    std::string text(kMaxKeyFileSize + 1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        // An interrupted read is retried rather than treated as a failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return R::Refuse("cannot read " + file.string() + ": " + platform::SystemWords(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    // Reading kMaxKeyFileSize + 1 bytes means the file is larger than the cap.
    if (done > kMaxKeyFileSize) return R::Refuse(file.string() + " is larger than a public key file");
    text.resize(done);
    auto key = ParsePublicKeyFile(text);
    if (!key) return R::Refuse(file.string() + ": " + key.reason());
    return R::Ok(TrustedKey{key.value(), file.string()});
}

std::string FolderOf(const fs::path& path) {
    const std::string parent = path.parent_path().string();
    return parent.empty() ? std::string("/") : parent;
}

}  // namespace

uid_t RunningProgramOwner() {
    struct stat program {};
    // If the stat fails, the owner is taken as 0.
    return ::stat("/proc/self/exe", &program) == 0 ? program.st_uid : 0;
}

TrustedKeySet LoadTrustedKeyFolder(const fs::path& folder, uid_t programOwner) {
    TrustedKeySet set;
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        // A folder that does not exist just means no trusted keys, and leaves no message.
        if (errno != ENOENT) set.ignored.push_back("the trusted keys in " + folder.string() + " are not used: " + platform::SystemWords(errno));
        return set;
    }
    // Once fdopendir succeeds, the listing owns the descriptor and closedir closes it; when it
    // fails it does not own it, so the descriptor is closed by hand.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(opened), &::closedir);
    if (!listing) {
        ::close(opened);
        set.ignored.push_back("the trusted keys in " + folder.string() + " are not used: " + platform::SystemWords(errno));
        return set;
    }
    const int fd = ::dirfd(listing.get());
    // The folder as opened, and the folder it lies in, where it could be replaced.
    struct stat info {};
    Result<Done> checked = base::Passed();
    if (::fstat(fd, &info) == 0) checked = platform::CheckWriters(info, programOwner);
    // The parent is checked as well, because whoever can write to it could replace the folder
    // itself; it is looked up by path, since only the folder was opened.
    if (struct stat parent {}; checked && ::stat(FolderOf(folder).c_str(), &parent) == 0) {
        if (const auto parentChecked = platform::CheckWriters(parent, programOwner); !parentChecked) {
            checked = Result<Done>::Refuse("the folder " + FolderOf(folder) + " can be changed by others: " +
                                           parentChecked.reason());
        }
    }
    if (!checked) {
        set.ignored.push_back("the trusted keys in " + folder.string() + " are not used: " + checked.reason());
        return set;
    }

    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        // Requiring more than four characters skips a file named just ".pub".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pub") == 0) names.push_back(name);
    }
    // Sorting gives the keys and the messages a stable order, whatever order readdir returns.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const fs::path file = folder / name;
        auto ignore = [&](const std::string& why) { set.ignored.push_back("the trusted key " + file.string() + " is not used: " + why); };
        struct stat seen {};
        // AT_SYMLINK_NOFOLLOW makes the check see a link itself rather than its target.
        if (::fstatat(fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            ignore(platform::SystemWords(errno));
            continue;
        }
        if (S_ISLNK(seen.st_mode)) {
            ignore("it is a symbolic link");
            continue;
        }
        if (!S_ISREG(seen.st_mode)) {
            ignore("it is not a regular file");
            continue;
        }
        // O_NOFOLLOW refuses a link swapped in after the check, and O_NONBLOCK keeps a FIFO
        // swapped in from blocking the open.
        const platform::FileDescriptor keyFd(::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!keyFd) {
            ignore(platform::SystemWords(errno));
            continue;
        }
        struct stat opened {};
        // The entry may have changed between fstatat and openat, so the type is checked again on
        // the opened descriptor.
        if (::fstat(keyFd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ignore("it is not a regular file");
            continue;
        }
        // The writer check is made on the file as opened, so it applies to the bytes that are
        // read.
        if (const auto keyChecked = platform::CheckWriters(opened, programOwner); !keyChecked) {
            ignore(keyChecked.reason());
            continue;
        }
        // A file that cannot be read or parsed drops only this key.
        auto key = ReadKey(keyFd.get(), file);
        if (!key) {
            ignore(key.reason());
            continue;
        }
        set.keys.push_back(std::move(key.value()));
    }
    return set;
}

Result<TrustedKey> LoadTrustedKeyFile(const fs::path& file, uid_t programOwner) {
    using R = Result<TrustedKey>;
    // Unlike the folder walk, this open follows links; the checks that follow run on the
    // descriptor, so they concern the file actually opened.
    const platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return R::Refuse("cannot open the key " + file.string() + ": " + platform::SystemWords(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return R::Refuse("the key " + file.string() + " is not a regular file");
    // The running user's own key is theirs to trust; anyone else who could change it could
    // make the run trust their releases.
    const bool ownPrivateFile = info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // Any other key file must pass the same writer check against the program's owner as the folder
    // keys do.
    if (!ownPrivateFile) {
        if (const auto checked = platform::CheckWriters(info, programOwner); !checked) {
            return R::Refuse("the key " + file.string() + " is not used: " + checked.reason());
        }
    }
    return ReadKey(fd.get(), file);
}

}  // namespace release
