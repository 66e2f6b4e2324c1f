/*
 * Builds a release bundle. MakeBundle checks that the output name is new and that its folder
 * exists, then packs the release into a copy of the template program and refuses a template that
 * is not ELF. It reads the SG_IO library from the template's folder and starts the copy once when
 * this machine can run it. It then collects program, library, README, SHA256SUMS and an optional
 * signature as BundleFile entries in that order. WriteFolder or WriteArchive, chosen by the
 * output's name, writes them under a hidden temporary name in the output's folder and renames that
 * into place without replacing anything.
 */
#include "pack/Bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <sstream>

#include "pack/BinaryFile.h"
#include "pack/BundleReadme.h"
#include "pack/BundleVerify.h"
#include "release/PackageLocator.h"
#include "pack/PackageSummary.h"
#include "pack/PosixFileWrites.h"
#include "pack/ProgramStart.h"
#include "pack/ReleaseComment.h"
#include "release/Sha256.h"
#include "pack/TarGzWriter.h"
#include "pack/TemporaryName.h"
#include "package/PackageLayout.h"
#include "package/VersionRecord.h"
#include "platform/SharedLibrary.h"
#include "platform/SystemWords.h"

namespace packing {

namespace fs = std::filesystem;

namespace {

// ArchiveFolderName tries these in order and cuts off the first suffix that matches.
constexpr std::string_view kArchiveSuffixes[] = {".tar.gz", ".tgz"};

bool EndsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first so that the subtraction cannot wrap and substr is never given a
    // start past the end.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "mavrek-UB12" of "releases/mavrek-UB12.tar.gz": the folder the archive unpacks into.
std::string ArchiveFolderName(const fs::path& output) {
    const std::string name = output.filename().string();
    for (std::string_view suffix : kArchiveSuffixes) {
        if (EndsWith(name, suffix)) return name.substr(0, name.size() - suffix.size());
    }
    // No archive suffix: the whole file name, as for a folder output.
    return name;
}

// The output as given, without a trailing separator ("out/" names the folder "out").
fs::path NormalOutput(const fs::path& output) {
    fs::path normal = output.lexically_normal();
    // "out/" normalizes to a path whose filename is empty; its parent path "out" then carries the
    // name that CheckOutput and the suffix tests read.
    if (normal.filename().empty() && normal.has_parent_path()) normal = normal.parent_path();
    return normal;
}

Result<Done> CheckOutput(const fs::path& output, bool archive) {
    using R = Result<Done>;
    const std::string name = output.filename().string();
    // An empty, "." or ".." final name points at a folder rather than naming a new entry, so it is
    // refused before any other test.
    if (name.empty() || name == "." || name == "..") return R::Refuse("output " + output.string() + " names no new file or folder");
    if (EndsWith(name, ".zip")) {
        return R::Refuse("output " + output.string() + ": this mavrek-pack makes folders and .tar.gz archives, not .zip");
    }
    // An output named just ".tgz" or ".tar.gz" would leave an empty name for the archive's top
    // folder.
    if (archive && ArchiveFolderName(output).empty()) {
        return R::Refuse("output " + output.string() + ": the archive needs a name before its suffix");
    }
    std::error_code ec;
    // symlink_status does not follow links, so a link counts as existing even when its target is
    // missing; an error other than not-found gives the type none and is refused here too.
    if (fs::symlink_status(output, ec).type() != fs::file_type::not_found) {
        return R::Refuse("output " + output.string() + " already exists; remove it or choose another name");
    }
    const fs::path folder = FolderOf(output);
    // is_directory follows links, so a link to a folder is accepted; an error makes it false and
    // refuses.
    if (!fs::is_directory(folder, ec)) return R::Refuse("folder " + folder.string() + " does not exist");
    return R::Ok({});
}

// One line per file in sha256sum's format (hex digest, two spaces, name), so `sha256sum -c` can
// check them. Only files already in the list when this is called are covered.
std::string Checksums(const std::vector<BundleFile>& files) {
    std::ostringstream out;
    for (const BundleFile& file : files) out << Sha256Hex(file.bytes) << "  " << file.name << "\n";
    return out.str();
}

std::vector<std::uint8_t> TextBytes(const std::string& text) { return {text.begin(), text.end()}; }

// A temporary file or folder that is removed unless it was moved into place.
class TemporaryPath {
public:
    explicit TemporaryPath(fs::path path) : path_(std::move(path)) {}
    // remove_all handles both the folder case and the single-file case. Its error is dropped
    // because a destructor cannot report it.
    ~TemporaryPath() {
        if (!kept_) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    // Not copyable, so exactly one object owns the removal of a given path.
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    const fs::path& path() const { return path_; }
    // Called only after the move, so the destructor leaves the path alone.
    void Keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

// Writes, sets the mode, flushes to disk and closes `fd`, which was opened on `path`.
Result<Done> FillFile(int fd, const fs::path& path, std::span<const std::uint8_t> bytes, std::uint32_t mode) {
    using R = Result<Done>;
    auto fail = [&](const char* step) {
        // errno is saved before close, which may overwrite it, so the message names the failing
        // step's error.
        const int error = errno;
        ::close(fd);
        return R::Refuse(std::string(step) + " " + path.string() + ": " + platform::SystemWords(error));
    };
    if (!WriteAll(fd, bytes)) return fail("cannot write");
    // Sets the final mode exactly, whatever the creation mode (0600, or mkstemp's) and the umask
    // were.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("cannot set the mode of");
    // The data reaches the disk before the rename makes the output's name visible.
    if (::fsync(fd) != 0) return fail("cannot flush");
    if (::close(fd) != 0) return R::Refuse("cannot close " + path.string() + ": " + platform::SystemWords(errno));
    return R::Ok({});
}

// Renames `from` to `to` unless something already has the name `to`.
Result<Done> MoveIntoPlace(const fs::path& from, const fs::path& to) {
    using R = Result<Done>;
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing an output that
    // appeared after CheckOutput.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return R::Ok({});
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace rename: check, then rename.
        std::error_code ec;
        if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) error = EEXIST;
        else if (::rename(from.c_str(), to.c_str()) == 0) return R::Ok({});
        else error = errno;
    }
    // ENOTEMPTY comes from renaming a folder onto a non-empty folder. Both cases get the same
    // message CheckOutput gives.
    if (error == EEXIST || error == ENOTEMPTY) {
        return R::Refuse("output " + to.string() + " already exists; remove it or choose another name");
    }
    return R::Refuse("cannot rename " + from.string() + " to " + to.string() + ": " + platform::SystemWords(error));
}

std::string TemporaryPattern(const fs::path& output) {
    // The temporary sits in the output's folder, so the final rename stays on one file system; the
    // leading dot hides it. For example, "mavrek-UB12.tar.gz" gives ".mavrek-UB12.tar.gz.bundle-"
    // plus six characters chosen by mkdtemp or mkstemp.
    return (FolderOf(output) / ("." + output.filename().string() + ".bundle-XXXXXX")).string();
}

Result<Done> WriteFolder(const fs::path& output, const std::vector<BundleFile>& files) {
    using R = Result<Done>;
    std::string pattern = TemporaryPattern(output);
    // mkdtemp fills in the pattern in place, so pattern then holds the real folder name handed to
    // TemporaryPath.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return R::Refuse("cannot create a temporary folder in " + FolderOf(output).string() + ": " + platform::SystemWords(errno));
    }
    TemporaryPath temporary(pattern);
    for (const BundleFile& file : files) {
        const fs::path path = temporary.path() / file.name;
        // O_EXCL makes a second BundleFile with the same name fail instead of overwriting the
        // first. The 0600 mode keeps the file private until FillFile gives it its own mode.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return R::Refuse("cannot create " + path.string() + ": " + platform::SystemWords(errno));
        auto filled = FillFile(fd, path, file.bytes, file.mode);
        if (!filled) return filled;
    }
    // mkdtemp creates the folder for its owner only; it is opened to 0755 before it takes the
    // output's name.
    if (::chmod(temporary.path().c_str(), 0755) != 0) {
        return R::Refuse("cannot set the mode of " + temporary.path().string() + ": " + platform::SystemWords(errno));
    }
    FlushFolder(temporary.path());
    auto moved = MoveIntoPlace(temporary.path(), output);
    if (!moved) return moved;
    temporary.Keep();
    FlushFolder(FolderOf(output));
    return R::Ok({});
}

Result<Done> WriteArchive(const fs::path& output, const std::vector<BundleFile>& files) {
    using R = Result<Done>;
    // The whole archive is built in memory before any file is created, so a failed compression
    // leaves nothing behind. Its top folder is the output's name without the suffix, and its time
    // stamp is the current time.
    auto compressed = TarGzFolder(ArchiveFolderName(output), files, static_cast<std::int64_t>(std::time(nullptr)));
    if (!compressed) return compressed.Forward<Done>();

    std::string pattern = TemporaryPattern(output);
    // mkstemp creates and opens the file in one step; FillFile then writes, flushes and closes
    // that descriptor.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return R::Refuse("cannot create a temporary file in " + FolderOf(output).string() + ": " + platform::SystemWords(errno));
    }
    TemporaryPath temporary(pattern);
    // 0644 replaces mkstemp's owner-only mode.
    auto filled = FillFile(fd, temporary.path(), compressed.value(), 0644);
    if (!filled) return filled;
    auto moved = MoveIntoPlace(temporary.path(), output);
    if (!moved) return moved;
    temporary.Keep();
    FlushFolder(FolderOf(output));
    return R::Ok({});
}

}  // namespace

fs::path DefaultTemplateProgram() { return fs::path(platform::ProgramFolder()) / kBundleProgramName; }

Result<BundleReport> MakeBundle(const BundleRequest& request) {
    using R = Result<BundleReport>;
    BundleReport report;
    // Everything after this uses the normalized path, so "out/" and "out" give the same folder and
    // report.
    report.output = NormalOutput(request.output);
    report.archive = IsArchiveName(report.output);
    // The output is checked before the template is read, so a taken name is refused without any
    // other work.
    auto checked = CheckOutput(report.output, report.archive);
    if (!checked) return checked.Forward<BundleReport>();

    auto packed = PackProgramCopy(request.release);
    if (!packed) return packed.Forward<BundleReport>();
    report.templateProgram = packed.value().report.program;
    report.warnings = packed.value().report.warnings;
    const ExecutableFile& executable = packed.value().executable;
    if (executable.format != ExecutableFormat::Elf) {
        return R::Refuse("template " + report.templateProgram.string() + " is a " + executable.Description() +
                         " program; a bundle holds a Linux program beside the SG_IO library (for Windows, copy "
                         "mavrek.exe and pack the release into the copy with `mavrek-pack write`)");
    }

    // The library is taken from the template program's own folder, under the platform's library
    // file name.
    report.library = report.templateProgram.parent_path() / platform::AspiLibraryFileName();
    auto library = ReadBinaryFile(report.library, "ASPI library", kMaxProgramFileSize, "no ASPI library is that large");
    if (!library) return R::Refuse(library.reason() + " (the bundle takes the library beside the template program)");

    // Offset of the package inside the packed copy; the version record and package spans below are
    // both measured from it.
    const std::size_t marker = packed.value().report.markerOffset;

    // The written copy must start and name its release before anyone is given it. It is a copy
    // of the template the caller chose, run once in a private folder; a program built for
    // another processor cannot be tried here.
    if (executable.RunsOnThisMachine()) {
        // The target version comes from the copy's own record, kRecordOffset bytes past the
        // marker.
        const auto record = package::VersionRecord::Parse(
            std::span<const std::uint8_t>(packed.value().bytes).subspan(marker + package::kRecordOffset).first<package::kRecordSize>());
        auto started = CheckProgramStarts(packed.value().bytes, report.output, record.TargetVersion);
        if (!started) return R::Refuse("template " + report.templateProgram.string() + ": " + started.reason());
    } else {
        report.warnings.push_back("the template is a " + executable.Description() +
                                  " program, which this machine cannot start: the bundle's program was not tried; "
                                  "start it once with --version on its own machine");
    }

    std::vector<BundleFile> files;
    // The program goes first because files[0] is read below for the package summary. Its bytes are
    // moved out of packed here.
    files.push_back({kBundleProgramName, 0755, std::move(packed.value().bytes)});
    files.push_back({platform::AspiLibraryFileName(), 0644, std::move(library.value())});

    // Taken from files[0] because packed's bytes now live there. The package starts at the marker
    // and is kPackageSize bytes long.
    const auto package = std::span<const std::uint8_t>(files[0].bytes).subspan(marker).first<package::kPackageSize>();
    PackageSummary summary = SummarizePackage(package, marker);
    summary.program = kBundleProgramName;
    // The key id goes into the README so that it names the key the owner should check against.
    const auto signingKeyId = request.signingKey ? std::optional(KeyIdText(request.signingKey->id)) : std::nullopt;
    files.push_back({kBundleReadmeName, 0644, TextBytes(BundleReadme(summary, signingKeyId))});
    // Checksums sees program, library and README, the three entries before it; SHA256SUMS and the
    // signature are not listed.
    files.push_back({kBundleChecksumsName, 0644, TextBytes(Checksums(files))});
    if (request.signingKey) {
        report.trustedComment = ReleaseComment(summary, std::time(nullptr));
        // files.back() is SHA256SUMS at this point, so the signature covers the checksum file, and
        // through it the three files.
        auto signature = SignMessage(*request.signingKey, files.back().bytes, *report.trustedComment);
        if (!signature) return signature.Forward<BundleReport>();
        files.push_back({kBundleSignatureName, 0644, TextBytes(signature.value())});
    }

    // The choice follows report.archive, which was set from the output's name.
    auto written = report.archive ? WriteArchive(report.output, files) : WriteFolder(report.output, files);
    if (!written) return written.Forward<BundleReport>();
    return R::Ok(std::move(report));
}

}  // namespace packing
