/*
 * Writes a firmware release into a program file's package, in memory first and then on disk.
 * LoadRelease parses the version, edition and images, each image capped at its slot size.
 * PackProgramCopy checks the release, reads the program, locates the package marker and writes the
 * release over the package bytes in memory. PackProgram adds attribute and permission checks and
 * the removal of leftovers, then replaces the file. Every step returns on the first refusal, and
 * ReplaceFileContents is the only step that changes the program file.
 */
#include "pack/PackProgram.h"

#include "pack/BinaryFile.h"
#include "pack/FirmwareRelease.h"
#include "release/PackageLocator.h"
#include "pack/PackageWriter.h"
#include "pack/TargetFile.h"
#include "package/PackageLayout.h"

namespace packing {

namespace fs = std::filesystem;

namespace {

Result<FirmwareRelease> LoadRelease(const WriteRequest& request) {
    using R = Result<FirmwareRelease>;
    FirmwareRelease release;

    // An empty version string is passed on too; ParseTargetVersion decides what it means.
    auto version = ParseTargetVersion(request.version);
    if (!version) return version.Forward<FirmwareRelease>();
    release.targetVersion = version.value();

    // Without --edition, editionLetter keeps its default.
    if (request.edition) {
        auto edition = ParseEditionLetter(*request.edition);
        if (!edition) return edition.Forward<FirmwareRelease>();
        release.editionLetter = edition.value();
    }
    // The bool becomes the 1 or 0 written into the release.
    release.forceFlag = request.force ? 1 : 0;

    // Each image is refused from its size alone when it cannot fit its slot.
    auto raw = ReadBinaryFile(request.raw, "raw image", package::kRawSlotSize,
                              "the raw slot holds " + std::to_string(package::kRawSlotSize));
    if (!raw) return raw.Forward<FirmwareRelease>();
    release.raw = std::move(raw.value());

    // Without --framed, release.framed is left as it was default-constructed.
    if (request.framed) {
        auto framed = ReadBinaryFile(*request.framed, "framed image", package::kFramedSlotSize,
                                     "the framed slot holds " + std::to_string(package::kFramedSlotSize));
        if (!framed) return framed.Forward<FirmwareRelease>();
        release.framed = std::move(framed.value());
    }
    return R::Ok(std::move(release));
}

// The file behind a symbolic link, so that the link stays a link.
fs::path FileToWrite(const fs::path& program) {
    // canonical fails when the path cannot be resolved, for example a missing file; the path as
    // given is then kept, so the later read reports the error against it.
    std::error_code ec;
    fs::path resolved = fs::canonical(program, ec);
    return ec ? program : resolved;
}

}  // namespace

Result<PackedProgram> PackProgramCopy(const WriteRequest& request) {
    using R = Result<PackedProgram>;
    PackedProgram packed;
    WriteReport& report = packed.report;

    auto release = LoadRelease(request);
    if (!release) return release.Forward<PackedProgram>();
    auto checked = CheckRelease(release.value());
    if (!checked) return checked.Forward<PackedProgram>();
    report.warnings = std::move(checked.value());

    // The resolved path is what gets read and replaced, so a link keeps pointing at the updated
    // file.
    report.program = FileToWrite(request.program);
    auto file = ReadProgramFile(report.program);
    if (!file) return file.Forward<PackedProgram>();
    packed.bytes = std::move(file.value());
    std::vector<std::uint8_t>& bytes = packed.bytes;

    auto located = LocateProgramPackage(bytes);
    if (!located) return R::Refuse("program file " + report.program.string() + ": " + located.reason());
    report.markerOffset = located.value().offset;
    packed.executable = std::move(located.value().executable);

    // The package is kPackageSize bytes starting at the marker; the fixed-extent span hands
    // exactly that region to WriteRelease.
    WriteRelease(std::span(bytes).subspan(report.markerOffset).first<package::kPackageSize>(), release.value());

    // The count covers the whole file after writing: the package's own marker makes one, and image
    // bytes that happen to contain it add more, which only warns.
    if (FindAll(bytes, package::kMarker).size() != 1) {
        report.warnings.push_back("the images themselves contain the package marker \"" +
                                  std::string(package::kMarker) +
                                  "\": the program works, but this file cannot be packed or shown again");
    }
    return R::Ok(std::move(packed));
}

Result<WriteReport> PackProgram(const WriteRequest& request) {
    using R = Result<WriteReport>;
    auto packed = PackProgramCopy(request);
    if (!packed) return packed.Forward<WriteReport>();
    WriteReport& report = packed.value().report;

    // Attributes are read so that the replacement keeps the owner, group and mode, and so that
    // write permission can be checked.
    auto attributes = ReadFileAttributes(report.program);
    if (!attributes) return attributes.Forward<WriteReport>();
    auto writable = CheckCallerMayWrite(report.program, attributes.value());
    if (!writable) return writable.Forward<WriteReport>();

    // Leftovers are removed only after every check passed, just before the replacement, and are
    // reported as notes.
    report.notes = RemoveLeftoverTemporaries(report.program);
    auto replaced = ReplaceFileContents(report.program, packed.value().bytes, attributes.value());
    if (!replaced) return replaced.Forward<WriteReport>();
    return R::Ok(std::move(report));
}

}  // namespace packing
