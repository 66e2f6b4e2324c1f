#include "runlog/RecordFiles.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/SystemWords.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/OwnFolder.h"
#endif

namespace runlog {

namespace {

RecordFile Refused(const std::filesystem::path& path, int error, std::string reason) {
    RecordFile refused;
    refused.path = path;
    refused.error = error;
    refused.reason = std::move(reason);
    return refused;
}

}  // namespace

#ifdef _WIN32

// Windows: the files are opened as they always were; no ownership or link checks.
RecordFile OpenRecordFile(const std::filesystem::path& path, RecordFileUse use) {
    std::error_code ignored;
    if (use == RecordFileUse::CreateNew && std::filesystem::exists(path, ignored)) {
        return Refused(path, EEXIST, platform::SystemWords(EEXIST));
    }
    errno = 0;
    std::FILE* file = std::fopen(path.string().c_str(), use == RecordFileUse::Append ? "a+" : "w");
    if (file == nullptr) {
        const int error = errno != 0 ? errno : EIO;
        return Refused(path, error, platform::SystemWords(error));
    }
    RecordFile opened;
    opened.path = path;
    opened.file = file;
    return opened;
}

// Windows: the folder is made when missing; its rights are the profile's ACLs, not checked here.
base::Result<base::Done> PrepareStateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return base::Passed();
    std::filesystem::create_directories(folder, error);
    if (error) return base::Result<base::Done>::Refuse("cannot create it: " + error.message());
    return base::Passed();
}

#else

namespace {

std::string OwnerProblem(uid_t owner, uid_t user) {
    return "it belongs to user " + std::to_string(owner) + ", not to the running user " + std::to_string(user);
}


// Why opening failed, in the clearest words: a link or a file of another kind says what it is.
RecordFile OpenFailure(const std::filesystem::path& path, int error) {
    struct stat info {};
    if (error != ENOENT && ::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return Refused(path, error, "it is " + platform::KindName(info.st_mode) + ", not a regular file");
    }
    return Refused(path, error, platform::SystemWords(error));
}

int OpenDescriptor(const std::filesystem::path& path, RecordFileUse use) {
    // O_NONBLOCK: a FIFO put in the file's place must not hold the run; the type is checked
    // right after, and a regular file gets its blocking writes back.
    const int access = use == RecordFileUse::Append ? (O_RDWR | O_APPEND) : O_WRONLY;
    const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    switch (use) {
        case RecordFileUse::CreateNew:
            return ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
        case RecordFileUse::CreateOrReplace: {
            // No O_TRUNC: a file that is not ours must be refused before anything is cut.
            const int created = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
            if (created >= 0 || errno != EEXIST) return created;
            return ::open(path.c_str(), flags);
        }
        case RecordFileUse::Append:
            return ::open(path.c_str(), flags | O_CREAT, 0600);
    }
    errno = EINVAL;
    return -1;
}

}  // namespace

base::Result<base::Done> CheckRecordFile(const struct stat& file, uid_t user) {
    using R = base::Result<base::Done>;
    if (!S_ISREG(file.st_mode)) return R::Refuse("it is " + platform::KindName(file.st_mode) + ", not a regular file");
    if (file.st_uid != user) return R::Refuse(OwnerProblem(file.st_uid, user));
    // A second name may be a link made to a file of the user's that is not the record.
    if (file.st_nlink > 1) return R::Refuse("it has " + std::to_string(file.st_nlink) + " hard links");
    return base::Passed();
}

RecordFile OpenRecordFile(const std::filesystem::path& path, RecordFileUse use) {
    const int descriptor = OpenDescriptor(path, use);
    if (descriptor < 0) return OpenFailure(path, errno);

    const auto fail = [&](int error, std::string reason) {
        ::close(descriptor);
        return Refused(path, error, std::move(reason));
    };
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return fail(errno, platform::SystemWords(errno));
    if (const auto checked = CheckRecordFile(info, ::geteuid()); !checked) return fail(0, checked.reason());
    if (use == RecordFileUse::CreateOrReplace && info.st_size > 0 && ::ftruncate(descriptor, 0) != 0) {
        return fail(errno, platform::SystemWords(errno));
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno, platform::SystemWords(errno));
    std::FILE* file = ::fdopen(descriptor, use == RecordFileUse::Append ? "a+" : "w");
    if (file == nullptr) return fail(errno, platform::SystemWords(errno));

    RecordFile opened;
    opened.path = path;
    opened.file = file;
    return opened;
}

base::Result<base::Done> PrepareStateFolder(const std::filesystem::path& folder) {
    const platform::OpenedFolder opened = platform::OpenOwnFolder(folder, ::geteuid());
    if (!opened) return base::Result<base::Done>::Refuse(opened.Problem());
    return base::Passed();
}

#endif

}  // namespace runlog
