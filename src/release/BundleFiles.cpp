/*
 * Reads a release bundle into memory, from a folder or, through ReadBundleArchive, from a .tar.gz
 * file, and sets the per-file byte caps that both readers check. ReadBundle chooses the reader
 * from the path's status and name. ReadBundleFolder lists the folder through a duplicated
 * descriptor and passes each name to ReadEntry, which opens it relative to the folder's own
 * descriptor. A name that is no bundle file, is not a regular file or is over its cap refuses the
 * whole bundle as HostileEntry; failed system calls give Unreadable.
 */
#include "release/BundleFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "release/BundleArchive.h"
#include "platform/posix/FileDescriptor.h"
#include "release/PackageLocator.h"
#include "release/TextFormat.h"
#include "platform/SystemWords.h"

namespace release {

namespace fs = std::filesystem;

namespace {

using Descriptor = platform::FileDescriptor;

// One file of the folder, opened without following a link and without blocking on a FIFO.
BundleStep<std::vector<std::uint8_t>> ReadEntry(int folder, const std::string& name, const fs::path& shown) {
    using R = BundleStep<std::vector<std::uint8_t>>;
    // A name with no cap is refused before any stat or open, so an unknown entry is never touched.
    const auto cap = BundleFileCap(name);
    if (!cap) return R::Refuse(BundleFault::HostileEntry, shown.string() + " holds \"" + Printable(name) + "\", which is no file of a bundle");
    // Looked at before it is opened: opening a device can act on it.
    struct stat seen {};
    // If fstatat itself fails, nothing is refused here; the openat and fstat below decide.
    // AT_SYMLINK_NOFOLLOW makes a link show as a link, not as its target.
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(seen.st_mode)) {
        return R::Refuse(BundleFault::HostileEntry, (shown / name).string() +
                                                        (S_ISLNK(seen.st_mode) ? " is a symbolic link" : " is not a regular file") +
                                                        "; a bundle holds only regular files");
    }
    // O_NOFOLLOW makes a link put in place after the fstatat fail with ELOOP, which becomes
    // HostileEntry below; O_NONBLOCK keeps a FIFO swapped in meanwhile from blocking the open.
    const Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ELOOP) return R::Refuse(BundleFault::HostileEntry, (shown / name).string() + " is a symbolic link; a bundle holds only regular files");
        return R::Refuse(BundleFault::Unreadable, "cannot open " + (shown / name).string() + ": " + platform::SystemWords(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return R::Refuse(BundleFault::Unreadable, "cannot examine " + (shown / name).string() + ": " + platform::SystemWords(errno));
    }
    // Checked again on the open descriptor, because the entry may have been replaced between the
    // fstatat and the openat.
    if (!S_ISREG(info.st_mode)) {
        return R::Refuse(BundleFault::HostileEntry, (shown / name).string() + " is not a regular file; a bundle holds only regular files");
    }
    if (static_cast<std::uint64_t>(info.st_size) > *cap) {
        return R::Refuse(BundleFault::HostileEntry, (shown / name).string() + " is " + std::to_string(info.st_size) +
                                                      " bytes; a bundle's " + name + " is at most " + std::to_string(*cap));
    }
    // The size comes from fstat and is already within the cap, so a file that grows during the
    // read is read only up to that size.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return R::Refuse(BundleFault::Unreadable, "cannot read " + (shown / name).string() + ": " + platform::SystemWords(errno));
        // End of file before the size fstat reported means the file shrank; the bundle is refused
        // rather than taken short.
        if (got == 0) return R::Refuse(BundleFault::Unreadable, (shown / name).string() + " became shorter while it was read");
        done += static_cast<std::size_t>(got);
    }
    return R::Ok(std::move(bytes));
}

}  // namespace

// BundleArchiveByteLimit adds these five caps to its header allowance, so raising a cap here also
// raises the archive limit. Any other name gives nullopt, which both readers refuse as
// HostileEntry.
std::optional<std::uint64_t> BundleFileCap(std::string_view name) {
    if (name == kBundleProgramName) return kMaxProgramFileSize;
    if (name == kBundleLibraryName) return 64ull * 1024 * 1024;
    if (name == kBundleReadmeName) return 1024ull * 1024;
    if (name == kBundleChecksumsName) return 64ull * 1024;
    if (name == kBundleSignatureName) return 16ull * 1024;
    return std::nullopt;
}

std::string_view BundleFaultWord(BundleFault fault) {
    switch (fault) {
        case BundleFault::Unreadable: return "unreadable";
        case BundleFault::HostileEntry: return "hostile-entry";
        case BundleFault::Unsigned: return "unsigned";
        case BundleFault::UntrustedKey: return "untrusted-key";
        case BundleFault::BadSignature: return "bad-signature";
        case BundleFault::BadChecksums: return "bad-checksums";
        case BundleFault::BadRelease: return "bad-release";
    }
    // Reached only for a value that is none of the enumerators.
    return "unreadable";
}

// The pointer points into `files` and holds only while this BundleFiles and that entry live; null
// for a name that was not read.
const std::vector<std::uint8_t>* BundleFiles::Find(std::string_view name) const {
    const auto found = files.find(std::string(name));
    return found == files.end() ? nullptr : &found->second;
}

// Only the filename's suffix is compared, case-sensitively: "b.TGZ" does not match. The contents
// are checked later by ReadBundleArchive.
bool IsArchiveName(const fs::path& path) {
    const std::string name = path.filename().string();
    auto endsWith = [&](std::string_view suffix) {
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return endsWith(".tar.gz") || endsWith(".tgz");
}

BundleStep<BundleFiles> ReadBundleFolder(const fs::path& folder) {
    using R = BundleStep<BundleFiles>;
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return R::Refuse(BundleFault::Unreadable, "bundle " + folder.string() + " does not exist");
        if (errno == ENOTDIR) return R::Refuse(BundleFault::Unreadable, "bundle " + folder.string() + " is neither a folder nor a .tar.gz archive");
        return R::Refuse(BundleFault::Unreadable, "cannot open bundle " + folder.string() + ": " + platform::SystemWords(errno));
    }
    // The listing reads from its own descriptor; the files are opened relative to `fd`, so a
    // folder renamed or replaced meanwhile cannot send a read elsewhere.
    const int listingFd = ::dup(fd.get());
    if (listingFd < 0) return R::Refuse(BundleFault::Unreadable, "cannot list bundle " + folder.string() + ": " + platform::SystemWords(errno));
    // On success fdopendir owns listingFd and closedir closes it; on failure it is closed by hand
    // just below.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listingFd), &::closedir);
    if (!listing) {
        ::close(listingFd);
        return R::Refuse(BundleFault::Unreadable, "cannot list bundle " + folder.string() + ": " + platform::SystemWords(errno));
    }
    BundleFiles read;
    // readdir returns null both at the end and on an error, so errno is zeroed before each call,
    // and again after ReadEntry, which may set it.
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        auto bytes = ReadEntry(fd.get(), name, folder);
        if (!bytes) return bytes.Forward<BundleFiles>();
        read.files.emplace(name, std::move(bytes.value()));
        errno = 0;
    }
    if (errno != 0) return R::Refuse(BundleFault::Unreadable, "cannot list bundle " + folder.string() + ": " + platform::SystemWords(errno));
    return R::Ok(std::move(read));
}

BundleStep<BundleFiles> ReadBundle(const fs::path& bundle) {
    using R = BundleStep<BundleFiles>;
    std::error_code ec;
    // With an error_code, status does not throw. It follows links, so a link to a folder is read
    // as a folder; any other failure falls through to the name check.
    const auto status = fs::status(bundle, ec);
    if (status.type() == fs::file_type::not_found) return R::Refuse(BundleFault::Unreadable, "bundle " + bundle.string() + " does not exist");
    if (status.type() == fs::file_type::directory) return ReadBundleFolder(bundle);
    // A path that is not a folder but carries an archive suffix goes to ReadBundleArchive, which
    // itself refuses anything but a regular file.
    if (IsArchiveName(bundle)) return ReadBundleArchive(bundle);
    return R::Refuse(BundleFault::Unreadable, "bundle " + bundle.string() + " is neither a folder nor a .tar.gz archive");
}

}  // namespace release
