/*
 * Reads and replaces whole binary files through POSIX calls. ReadBinaryFile checks the path's
 * type, opens it, re-checks what was opened, and reads with a buffer that grows but never past the
 * size limit. ReplaceFileContents writes into an mkstemp file in the target's folder using
 * WriteAll, sets its owner, group and mode, flushes it, renames it over the target, then flushes
 * the folder with FlushFolder so the rename itself lasts. Every failure comes back as a Result
 * refusal carrying the system's words for errno.
 */
#include "pack/BinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "pack/PosixFileWrites.h"
#include "platform/posix/FileDescriptor.h"
#include "pack/TemporaryName.h"
#include "platform/SystemWords.h"

namespace packing {

namespace fs = std::filesystem;

namespace {

using platform::FileDescriptor;

}  // namespace

// write may take fewer bytes than asked, so it loops over the rest. EINTR is retried. Any other
// error returns false with errno left for the caller, which is why fail() reads errno.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Syncing the folder makes the rename durable. Every failure is ignored because the file itself is
// already flushed.
void FlushFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

Result<std::vector<std::uint8_t>> ReadBinaryFile(const fs::path& path, std::string_view what, std::uint64_t maxSize,
                                                 std::string_view limitText) {
    using R = Result<std::vector<std::uint8_t>>;
    const std::string name = std::string(what) + " file " + path.string();
    // The type is checked before opening, so that a FIFO or a device is never opened.
    std::error_code ec;
    // The error_code form does not throw. An error and a missing path both end in "does not
    // exist".
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return R::Refuse(name + " does not exist");
    if (!fs::is_regular_file(status)) return R::Refuse(name + " is not a regular file");

    // O_NOCTTY keeps the open from making a terminal the controlling one.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return R::Refuse("cannot open " + name + ": " + platform::SystemWords(errno));
    // The size of what was opened, not of what the name pointed at a moment before.
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return R::Refuse("cannot read the size of " + name + ": " + platform::SystemWords(errno));
    if (!S_ISREG(opened.st_mode)) return R::Refuse(name + " is not a regular file");
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    auto tooBig = [&](std::uint64_t bytes) {
        return R::Refuse("the " + std::string(what) + " is " + std::to_string(bytes) + " bytes; " +
                         std::string(limitText));
    };
    if (size > maxSize) return tooBig(size);

    // Reads until the end of the file, and never past the limit should the file grow meanwhile.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    while (true) {
        // The buffer doubles up to maxSize + 1 bytes. Filling that last byte proves the limit was
        // passed. For example, with maxSize 100 the buffer goes 11, 22, 44, 88, 101, then the file
        // is refused.
        if (filled == bytes.size()) {
            if (bytes.size() > maxSize) return tooBig(bytes.size());
            bytes.resize(std::min<std::uint64_t>(bytes.size() * 2, maxSize + 1));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return R::Refuse("cannot read " + name + ": " + platform::SystemWords(errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxSize) return tooBig(filled);
    // Trims the spare byte, or more if the file shrank meanwhile.
    bytes.resize(filled);
    return R::Ok(std::move(bytes));
}

Result<Done> ReplaceFileContents(const fs::path& path, std::span<const std::uint8_t> bytes,
                                 const FileAttributes& attributes) {
    using R = Result<Done>;
    const fs::path folder = FolderOf(path);
    // The temporary sits in the same folder, so the rename stays within one filesystem and
    // replaces the target in one step.
    std::string pattern = (folder / (TemporaryPrefix(path) + std::string(kTemporaryUniqueLength, 'X'))).string();

    // mkstemp fills in the X's in place, so pattern becomes the real temporary name.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return R::Refuse("cannot create a temporary file in " + folder.string() + ": " + platform::SystemWords(errno));
    }
    const fs::path temporary = pattern;

    // Saves errno before close and unlink can change it, and removes the temporary so no partial
    // file is left.
    auto fail = [&](const std::string& step) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return R::Refuse(step + " " + temporary.string() + ": " + platform::SystemWords(error));
    };

    if (!WriteAll(fd, bytes)) return fail("cannot write");
    // Owner and group first: changing them clears the set-id bits, which the mode then restores.
    struct stat created {};
    if (::fstat(fd, &created) != 0) return fail("cannot read the owner of");
    // Skips fchown when the ids already match, so an unprivileged caller replacing its own file
    // needs no extra rights.
    if ((created.st_uid != attributes.owner || created.st_gid != attributes.group) &&
        ::fchown(fd, attributes.owner, attributes.group) != 0) {
        return fail("cannot give the owner " + std::to_string(attributes.owner) + " and group " +
                    std::to_string(attributes.group) + " of " + path.string() + " to");
    }
    // The 07777 mask keeps the permission, set-id and sticky bits and drops any file-type bits.
    if (::fchmod(fd, attributes.mode & 07777) != 0) return fail("cannot set the mode of");
    // Flushing before the rename means a crash can never expose a name holding partly written
    // data.
    if (::fsync(fd) != 0) return fail("cannot flush");
    // close can report delayed write errors, so its failure refuses the replacement too.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return R::Refuse("cannot close " + temporary.string() + ": " + platform::SystemWords(error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return R::Refuse("cannot replace " + path.string() + ": " + platform::SystemWords(error));
    }
    FlushFolder(folder);
    return R::Ok({});
}

// The effective user and group, the ids a process's new files normally get.
FileAttributes CallersNewFile(std::uint32_t mode) { return {mode, ::geteuid(), ::getegid()}; }

}  // namespace packing
