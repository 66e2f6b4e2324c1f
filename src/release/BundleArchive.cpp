#include "release/BundleArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "release/TextFormat.h"
#include "platform/SystemWords.h"

namespace release {

namespace fs = std::filesystem;

namespace {

using Files = BundleStep<BundleFiles>;

// Room for every header of a bundle's entries, pax records included.
constexpr std::uint64_t kHeaderAllowance = 1024 * 1024;

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ArchiveFree>;

std::string ErrorText(archive* reader) {
    const char* text = archive_error_string(reader);
    return text != nullptr ? text : "unknown error";
}

std::string Damage(const std::string& shown, archive* reader) { return "bundle " + shown + " is damaged: " + ErrorText(reader); }

// gzip's magic bytes. Only the gzip filter is enabled, but libarchive would read a plain tar too.
bool StartsLikeGzip(std::span<const std::uint8_t> head) { return head.size() >= 2 && head[0] == 0x1f && head[1] == 0x8b; }

std::string NotGzip(const std::string& shown) { return "bundle " + shown + " is not a gzip-compressed tar archive"; }

// Only gzip over tar: no other compression, no other archive format.
Reader NewReader() {
    Reader reader(archive_read_new());
    if (!reader) return reader;
    if (archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(reader.get()) != ARCHIVE_OK) {
        // A warning here would mean gzip through an outside program: not for a reader run as root.
        return nullptr;
    }
    return reader;
}

// The archive file, read through a budget: past BundleArchiveByteLimit() the read fails.
class LimitedFile {
public:
    explicit LimitedFile(int fd) : fd_(fd) {}
    ~LimitedFile() { ::close(fd_); }
    LimitedFile(const LimitedFile&) = delete;
    LimitedFile& operator=(const LimitedFile&) = delete;

    static la_ssize_t Read(archive* reader, void* self, const void** buffer) {
        auto& file = *static_cast<LimitedFile*>(self);
        *buffer = file.block_.data();
        ssize_t got = 0;
        do {
            got = ::read(file.fd_, file.block_.data(), file.block_.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            archive_set_error(reader, errno, "read failed: %s", platform::SystemWords(errno).c_str());
            return -1;
        }
        file.total_ += static_cast<std::uint64_t>(got);
        if (file.total_ > BundleArchiveByteLimit()) {
            archive_set_error(reader, EFBIG, "the archive is larger than any bundle (%llu bytes at most)",
                              static_cast<unsigned long long>(BundleArchiveByteLimit()));
            return -1;
        }
        return got;
    }

private:
    int fd_;
    std::uint64_t total_ = 0;
    std::array<std::uint8_t, 64 * 1024> block_{};
};

// "a/b/" as {"a", "b"}; a folder's single trailing slash is dropped first.
std::vector<std::string> Components(std::string path, bool folder) {
    if (folder && !path.empty() && path.back() == '/') path.pop_back();
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// Why an entry of this type is no file of a bundle, or empty for a regular file or a folder.
std::string TypeFault(archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr) return "is a hard link";
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR: return {};
        case AE_IFLNK: return "is a symbolic link";
        case AE_IFCHR: return "is a character device";
        case AE_IFBLK: return "is a block device";
        case AE_IFIFO: return "is a FIFO";
        case AE_IFSOCK: return "is a socket";
        default: return "is not a regular file";
    }
}

// Walks the entries of an opened reader, taking each bundle file into memory.
class EntryWalk {
public:
    EntryWalk(archive* reader, std::string shown) : reader_(reader), shown_(std::move(shown)) {}

    Files Run() {
        // The filters are chosen when the archive is opened: a plain tar or anything else that
        // is not gzip stops here.
        if (archive_filter_code(reader_, 0) != ARCHIVE_FILTER_GZIP) return Files::Refuse(BundleFault::Unreadable, NotGzip(shown_));
        while (true) {
            archive_entry* entry = nullptr;
            const int status = archive_read_next_header(reader_, &entry);
            if (status == ARCHIVE_EOF) break;
            // A warning (say, a pax record it ignores) still gives a whole entry, which is checked
            // below; a header that fails its checksum comes back as RETRY.
            if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return Damaged();
            if (archive_filter_bytes(reader_, 0) > static_cast<la_int64_t>(BundleArchiveByteLimit())) {
                return Files::Refuse(BundleFault::HostileEntry, "bundle " + shown_ + " unpacks to more bytes than any bundle");
            }
            auto taken = Take(entry);
            if (!taken) return taken;
        }
        return Files::Ok(std::move(read_));
    }

private:
    Files Hostile(const std::string& name, const std::string& why) const {
        return Files::Refuse(BundleFault::HostileEntry,
                             "bundle " + shown_ + ": entry \"" + ShownName(name) + "\" " + why + "; a bundle holds only its own regular files");
    }

    // A pax record can make a name of up to a MiB; the refusal line shows its start.
    static std::string ShownName(const std::string& name) {
        constexpr std::size_t kShown = 200;
        if (name.size() <= kShown) return Printable(name);
        return Printable(std::string_view(name).substr(0, kShown)) + "...";
    }

    // What libarchive finds: a broken compressed stream, a tar header whose checksum fails, an
    // archive cut short. libarchive does not check gzip's CRC, so changed file bytes inside an
    // intact stream get through here; SHA256SUMS catches them.
    Files Damaged() const { return Files::Refuse(BundleFault::Unreadable, Damage(shown_, reader_)); }

    Files Take(archive_entry* entry) {
        const char* rawName = archive_entry_pathname(entry);
        if (rawName == nullptr) return Hostile("", "has no name this program can read");
        const std::string name = rawName;
        if (auto why = TypeFault(entry); !why.empty()) return Hostile(name, why);
        const bool folder = archive_entry_filetype(entry) == AE_IFDIR;

        if (name.empty()) return Hostile(name, "has an empty name");
        if (name.front() == '/') return Hostile(name, "is an absolute path");
        const auto parts = Components(name, folder);
        for (const std::string& part : parts) {
            if (part.empty() || part == "." || part == "..") {
                return Hostile(name, "has an empty, \".\" or \"..\" part");
            }
        }
        if (folder) {
            if (parts.size() > 1) return Hostile(name, "is a folder inside the top folder");
            if (archive_entry_size(entry) > 0) return Hostile(name, "is a folder that claims to hold data");
            return PlaceIn(name, parts[0]);
        }
        if (parts.size() > 2) return Hostile(name, "is inside a folder inside the top folder");
        if (parts.size() == 2) {
            auto placed = PlaceIn(name, parts[0]);
            if (!placed) return placed;
        } else if (topFolder_) {
            return Hostile(name, "is at the top beside the folder \"" + ShownName(*topFolder_) + "\"");
        } else {
            filesAtTop_ = true;
        }
        return ReadFile(name, parts.back(), entry);
    }

    // The files are either all at the top or all in one folder.
    Files PlaceIn(const std::string& name, const std::string& top) {
        if (filesAtTop_) return Hostile(name, "is a folder beside files at the top");
        if (topFolder_ && *topFolder_ != top) {
            return Hostile(name, "is in a second top folder beside \"" + ShownName(*topFolder_) + "\"");
        }
        topFolder_ = top;
        return Files::Ok({});
    }

    Files ReadFile(const std::string& name, const std::string& file, archive_entry* entry) {
        const auto cap = BundleFileCap(file);
        if (!cap) return Hostile(name, "is no file of a bundle");
        if (read_.files.count(file) != 0) return Hostile(name, "names " + file + " a second time");
        // Refused from the header, before any of its bytes are read.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(*cap)) {
            return Hostile(name, "claims " + std::to_string(archive_entry_size(entry)) + " bytes; a bundle's " + file +
                                     " is at most " + std::to_string(*cap));
        }
        std::vector<std::uint8_t> bytes;
        // The header is not trusted with a large allocation: the vector grows as bytes arrive.
        if (archive_entry_size_is_set(entry)) {
            bytes.reserve(static_cast<std::size_t>(std::min<la_int64_t>(archive_entry_size(entry), 4 * 1024 * 1024)));
        }
        std::array<std::uint8_t, 64 * 1024> block{};
        while (true) {
            // One byte past the cap is enough to know the data runs longer than the header said.
            const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), *cap + 1 - bytes.size()));
            const la_ssize_t got = archive_read_data(reader_, block.data(), room);
            if (got < 0) return Damaged();
            if (got == 0) break;
            bytes.insert(bytes.end(), block.begin(), block.begin() + got);
            if (bytes.size() > *cap) {
                return Hostile(name, "holds more than " + std::to_string(*cap) + " bytes, the most a bundle's " + file + " may");
            }
        }
        read_.files.emplace(file, std::move(bytes));
        return Files::Ok({});
    }

    archive* reader_;
    std::string shown_;
    BundleFiles read_;
    std::optional<std::string> topFolder_;
    bool filesAtTop_ = false;
};

}  // namespace

std::uint64_t BundleArchiveByteLimit() {
    std::uint64_t total = kHeaderAllowance;
    for (const char* name : {kBundleProgramName, kBundleLibraryName, kBundleReadmeName, kBundleChecksumsName, kBundleSignatureName}) {
        total += *BundleFileCap(name);
    }
    return total;
}

BundleStep<BundleFiles> ReadBundleArchive(const fs::path& path) {
    const std::string shown = path.string();
    // Not blocking on a FIFO and not taking a terminal; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return Files::Refuse(BundleFault::Unreadable, "bundle " + shown + " does not exist");
        return Files::Refuse(BundleFault::Unreadable, "cannot open bundle " + shown + ": " + platform::SystemWords(errno));
    }
    auto file = std::make_unique<LimitedFile>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Files::Refuse(BundleFault::Unreadable, "cannot examine bundle " + shown + ": " + platform::SystemWords(errno));
    if (!S_ISREG(info.st_mode)) return Files::Refuse(BundleFault::Unreadable, "bundle " + shown + " is not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > BundleArchiveByteLimit()) {
        return Files::Refuse(BundleFault::Unreadable, "bundle " + shown + " is larger than any bundle (" +
                                                          std::to_string(BundleArchiveByteLimit()) + " bytes at most)");
    }
    std::array<std::uint8_t, 2> head{};
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 0) return Files::Refuse(BundleFault::Unreadable, "cannot read bundle " + shown + ": " + platform::SystemWords(errno));
    if (!StartsLikeGzip(std::span(head).first(static_cast<std::size_t>(got)))) return Files::Refuse(BundleFault::Unreadable, NotGzip(shown));
    const Reader reader = NewReader();
    if (!reader) return Files::Refuse(BundleFault::Unreadable, "cannot set up the archive reader");
    if (archive_read_open(reader.get(), file.get(), nullptr, &LimitedFile::Read, nullptr) != ARCHIVE_OK) {
        return Files::Refuse(BundleFault::Unreadable, Damage(shown, reader.get()));
    }
    return EntryWalk(reader.get(), shown).Run();
}

BundleStep<BundleFiles> ReadBundleArchiveBytes(std::span<const std::uint8_t> bytes, std::string_view shown) {
    const std::string name(shown);
    if (bytes.size() > BundleArchiveByteLimit()) {
        return Files::Refuse(BundleFault::Unreadable, "bundle " + name + " is larger than any bundle");
    }
    if (!StartsLikeGzip(bytes)) return Files::Refuse(BundleFault::Unreadable, NotGzip(name));
    const Reader reader = NewReader();
    if (!reader) return Files::Refuse(BundleFault::Unreadable, "cannot set up the archive reader");
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return Files::Refuse(BundleFault::Unreadable, Damage(name, reader.get()));
    }
    return EntryWalk(reader.get(), name).Run();
}

}  // namespace release
