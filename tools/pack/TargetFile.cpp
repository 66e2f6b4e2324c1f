/*
 * Reads a program file's mode, owner and group with stat, and decides whether the caller may write
 * that file. Under root, only the file's write bits decide. For any other user, the kernel is
 * asked through faccessat, using the process's effective ids.
 */
#include "pack/TargetFile.h"
#include "platform/SystemWords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace packing {

namespace {


}  // namespace

Result<FileAttributes> ReadFileAttributes(const std::filesystem::path& path) {
    using R = Result<FileAttributes>;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return R::Refuse("cannot read the mode of " + path.string() + ": " + platform::SystemWords(errno));
    }
    // The mask 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the
    // file-type bits. For example, 0100755 becomes 0755.
    return R::Ok({status.st_mode & 07777, status.st_uid, status.st_gid});
}

Result<Done> CheckCallerMayWrite(const std::filesystem::path& path, const FileAttributes& attributes) {
    using R = Result<Done>;
    const std::string mode = " (mode " + platform::ModeText(attributes.mode) + ")";
    if (::geteuid() == 0) {
        if ((attributes.mode & 0222) == 0) {
            return R::Refuse("program file " + path.string() + " is read-only for everyone" + mode +
                             "; make it writable first (chmod u+w) if it is meant to be packed");
        }
        return R::Ok({});
    }
    // AT_EACCESS checks with the effective user and groups, matching the geteuid test above. errno
    // is saved before the message is built, because the string calls may change it.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        const int error = errno;
        return R::Refuse("program file " + path.string() + " is not writable for this user" + mode + ": " +
                         platform::SystemWords(error));
    }
    return R::Ok({});
}

}  // namespace packing
