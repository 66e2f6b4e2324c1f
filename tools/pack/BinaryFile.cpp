#include "pack/BinaryFile.h"

#ifdef _WIN32
#include "platform/win32/FileReplace.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace packing {

namespace fs = std::filesystem;

namespace {

std::string SystemError(int error) { return std::strerror(error); }

#ifndef _WIN32
// Writes all of `bytes`, resuming after partial writes and interruptions.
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

// Makes the rename itself durable. The new contents are already on disk when this runs, so
// a folder that cannot be flushed (some file systems refuse) does not undo the replacement.
void FlushFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
#endif

}  // namespace

Result<std::vector<std::uint8_t>> ReadBinaryFile(const fs::path& path, std::string_view what) {
    using R = Result<std::vector<std::uint8_t>>;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        return R::Refuse(std::string(what) + " file " + path.string() + " does not exist");
    }
    if (!fs::is_regular_file(status)) {
        return R::Refuse(std::string(what) + " file " + path.string() + " is not a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return R::Refuse("cannot open " + std::string(what) + " file " + path.string() + ": " +
                         SystemError(errno));
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return R::Refuse("cannot read " + std::string(what) + " file " + path.string());
    }
    return R::Ok(std::move(bytes));
}

#ifdef _WIN32
// Windows keeps no mode bits that a program file needs: the new file gets the folder's
// inherited access, as any file created there does.
Result<Done> ReplaceFileContents(const fs::path& path, std::span<const std::uint8_t> bytes, fs::perms) {
    using R = Result<Done>;
    const std::string failure = platform::ReplaceFileContents(path, bytes);
    if (!failure.empty()) return R::Refuse(failure);
    return R::Ok({});
}
#else
Result<Done> ReplaceFileContents(const fs::path& path, std::span<const std::uint8_t> bytes,
                                 fs::perms permissions) {
    using R = Result<Done>;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + path.filename().string() + ".pack-XXXXXX")).string();

    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return R::Refuse("cannot create a temporary file in " + folder.string() + ": " + SystemError(errno));
    }
    const fs::path temporary = pattern;

    auto fail = [&](const std::string& step) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return R::Refuse(step + " " + temporary.string() + ": " + SystemError(error));
    };

    if (!WriteAll(fd, bytes)) return fail("cannot write");
    if (::fchmod(fd, static_cast<mode_t>(permissions) & 07777) != 0) return fail("cannot set the mode of");
    if (::fsync(fd) != 0) return fail("cannot flush");
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return R::Refuse("cannot close " + temporary.string() + ": " + SystemError(error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return R::Refuse("cannot replace " + path.string() + ": " + SystemError(error));
    }
    FlushFolder(folder);
    return R::Ok({});
}
#endif

}  // namespace packing
