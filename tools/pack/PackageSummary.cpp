/*
 * Reads a built program file, finds its firmware package and turns the package's bytes into a
 * PackageSummary. SummarizeProgram reads the file and locates the marker. SummarizePackage slices
 * the fixed-size package into its framed slot and version record, parses the record, takes the
 * digests and the frame header, and then gathers warnings in a set order: raw slot, frame, record
 * contents, then fields that differ from a fresh build. FormatSummary only reads a finished
 * summary and prints one field a line, with the warnings last.
 */
#include "pack/PackageSummary.h"

#include <algorithm>
#include <sstream>

#include "pack/BinaryFile.h"
#include "release/PackageLocator.h"
#include "release/ReleaseDigests.h"
#include "release/TextFormat.h"
#include "package/ZeroBytes.h"

namespace packing {

namespace {

// The version text ends at the first NUL, or takes the whole array when it holds none: a stored
// "UB\0\0" gives "UB", "UB12" gives "UB12", and a leading NUL gives an empty string, which
// FormatSummary prints as none.
std::string VersionText(const package::VersionRecord& record) {
    const auto& v = record.TargetVersion;
    const std::size_t length = static_cast<std::size_t>(std::find(v.begin(), v.end(), '\0') - v.begin());
    return std::string(v.data(), length);
}

// Fields that the build sets and start-up fills in; a packed program still holds the build's values.
void WarnAboutWorkingFields(const package::VersionRecord& record, std::span<const std::uint8_t> recordBytes,
                            std::vector<std::string>& warnings) {
    // The reference values come from DeliveredRecord, so each field is judged against what a fresh
    // build writes rather than against constants kept here.
    const package::VersionRecord built = package::DeliveredRecord();
    // Every field is widened to 64 bits so one lambda serves fields of any unsigned width, and
    // each warning carries both the found and the expected number.
    auto differs = [&](const char* name, std::uint64_t value, std::uint64_t expected) {
        if (value != expected) {
            warnings.push_back(std::string("record field ") + name + " is " + std::to_string(value) +
                               "; a fresh build holds " + std::to_string(expected));
        }
    };
    differs("ImageStart", record.ImageStart, built.ImageStart);
    differs("ImageSize", record.ImageSize, built.ImageSize);
    differs("ChunkSize", record.ChunkSize, built.ChunkSize);
    differs("ClickCount", record.ClickCount, built.ClickCount);
    differs("FlashSize", record.FlashSize, built.FlashSize);
    differs("ImageMode", record.ImageMode, built.ImageMode);
    differs("SignatureMatchCount", record.SignatureMatchCount, built.SignatureMatchCount);
    // The signature is compared as a whole array and printed through Printable, so non-printable
    // bytes in it cannot garble the warning line.
    if (record.FramedImageSignature != built.FramedImageSignature) {
        warnings.push_back("record field FramedImageSignature is \"" +
                           Printable(std::string_view(record.FramedImageSignature.data(),
                                                      record.FramedImageSignature.size())) +
                           "\", not \"" + std::string(package::kFrameSignature) + "\"");
    }
    // Serializing the parsed record again and comparing it with the stored bytes catches bytes
    // that parsing did not keep: any non-zero byte outside the fields makes the two differ.
    const auto reserialized = record.Serialize();
    if (!std::equal(reserialized.begin(), reserialized.end(), recordBytes.begin())) {
        warnings.push_back("the record holds non-zero bytes outside its fields");
    }
}

// At most one version warning is given, the first that applies: empty, then not printable, then
// non-digits in the last two places. For example "UB12" passes, "UBx2" gets the digits warning,
// and a version holding a control byte gets the printable one.
void WarnAboutRecord(const package::VersionRecord& record, std::vector<std::string>& warnings) {
    const auto& v = record.TargetVersion;
    const std::string_view whole(v.data(), v.size());
    // A NUL in the first byte means no version at all, whatever the other bytes hold.
    if (v[0] == 0) {
        warnings.push_back("no target version: the program will find no drive to update");
    } else if (!std::all_of(v.begin(), v.end(), IsPrintableAscii)) {
        warnings.push_back("the target version \"" + Printable(whole) + "\" is not 4 printable characters");
    } else if (v[2] < '0' || v[2] > '9' || v[3] < '0' || v[3] > '9') {
        warnings.push_back("the last two characters of the target version \"" + Printable(whole) +
                           "\" are not digits");
    }
    // Zero means no edition letter and draws no warning; only a non-zero byte outside printable
    // ASCII does.
    if (record.EditionLetter != 0 && !IsPrintableAscii(static_cast<char>(record.EditionLetter))) {
        warnings.push_back("the edition letter " + Hex(record.EditionLetter, 2) + " is not printable");
    }
    // Values above 1 still force the update, so they are accepted but reported.
    if (record.ForceFlag > 1) {
        warnings.push_back("the force flag is " + std::to_string(record.ForceFlag) +
                           " (every non-zero value forces)");
    }
}

void WarnAboutFrame(const PackageSummary& summary, std::span<const std::uint8_t> framed,
                    std::vector<std::string>& warnings) {
    // An all-zero slot has no header to check, so the other frame warnings would only repeat this
    // one. This function reads summary.framedSlotEmpty and summary.frame, so both must be set
    // before it is called.
    if (summary.framedSlotEmpty) {
        warnings.push_back("the framed slot is empty: drives that take the framed image (families B, D and L "
                           "with 2 MiB of flash) have no image in this build");
        return;
    }
    const FrameHeader& frame = summary.frame;
    if (!frame.HasSignature()) {
        warnings.push_back("the framed slot does not begin with the signature (" +
                           std::to_string(frame.signatureMatches) + " of 14 bytes match)");
    }
    // The tail is checked only when the frame fits. Otherwise downloadLength could lie past the
    // slot, and subspan would be given an offset beyond its end.
    if (!frame.FitsSlot()) {
        warnings.push_back("the frame's payload length " + std::to_string(frame.payloadLength) +
                           " makes it run past the framed slot; the program refuses to flash it");
    } else if (!package::AllZero(framed.subspan(static_cast<std::size_t>(frame.downloadLength)))) {
        // Every byte from downloadLength to the slot's end must be zero.
        warnings.push_back("the framed slot holds non-zero bytes after the frame");
    }
    // The identity is checked whether or not the signature matched, so a damaged header can draw
    // several warnings.
    if (!frame.identity.IsValid()) {
        warnings.push_back("the frame identity " + HexBytes(frame.identity.bytes) + " is not valid");
    }
}

}  // namespace

// Expects exactly kPackageSize bytes starting at the marker; markerOffset is only stored for the
// report.
PackageSummary SummarizePackage(std::span<const std::uint8_t, package::kPackageSize> bytes,
                                std::size_t markerOffset) {
    PackageSummary summary;
    summary.markerOffset = markerOffset;
    // These compile-time subspans are checked against the fixed extent of bytes, so a layout
    // constant that ran past the package would not compile.
    const auto framed = bytes.subspan<package::kFramedSlotOffset, package::kFramedSlotSize>();
    const auto recordBytes = bytes.subspan<package::kRecordOffset, package::kRecordSize>();

    summary.record = package::VersionRecord::Parse(recordBytes);
    // DigestsOf works on the whole package and supplies the raw slot's used length, the raw digest
    // and the frame digest together.
    const ReleaseDigests digests = DigestsOf(bytes);
    summary.rawUsed = digests.rawUsed;
    summary.rawDigest = digests.raw;
    summary.frameDigest = digests.framed;
    // The empty-slot test and the header read must come before WarnAboutFrame, which depends on
    // both.
    summary.framedSlotEmpty = package::AllZero(framed);
    summary.frame = ReadFrameHeader(framed);

    // A rawUsed of zero means the raw slot holds no non-zero byte at all.
    if (summary.rawUsed == 0) summary.warnings.push_back("the raw slot is empty");
    WarnAboutFrame(summary, framed, summary.warnings);
    WarnAboutRecord(summary.record, summary.warnings);
    WarnAboutWorkingFields(summary.record, recordBytes, summary.warnings);
    return summary;
}

Result<PackageSummary> SummarizeProgram(const std::filesystem::path& program) {
    using R = Result<PackageSummary>;
    auto file = ReadProgramFile(program);
    // A read failure is forwarded unchanged; a locating failure is prefixed with the file's path.
    if (!file) return file.Forward<PackageSummary>();
    auto located = LocatePackage(file.value());
    if (!located) return R::Refuse("program file " + program.string() + ": " + located.reason());
    // LocatePackage refuses a package that would run past the end of the file, so taking
    // kPackageSize bytes from the marker on stays within the file's bytes.
    const auto bytes = std::span<const std::uint8_t>(file.value()).subspan(located.value());
    PackageSummary summary = SummarizePackage(bytes.first<package::kPackageSize>(), located.value());
    // The path is set last because SummarizePackage sees only bytes.
    summary.program = program;
    return R::Ok(std::move(summary));
}

std::string FormatSummary(const PackageSummary& s) {
    std::ostringstream out;
    const auto& record = s.record;
    const std::string version = VersionText(record);
    // The labels are padded to one width so the values line up in a column.
    out << "program:          " << s.program.string() << "\n";
    out << "package marker:   file offset " << Hex(s.markerOffset, 8) << "\n";
    // An empty version prints as none; any other version is quoted and passed through Printable.
    out << "target version:   " << (version.empty() ? "none" : "\"" + Printable(version) + "\"") << "\n";
    out << "edition letter:   ";
    if (record.EditionLetter == 0) {
        out << "none\n";
    } else {
        out << "\"" << Printable(std::string(1, static_cast<char>(record.EditionLetter))) << "\"\n";
    }
    // int{} makes the flag print as a number.
    out << "force flag:       " << int{record.ForceFlag} << "\n";
    out << "raw image:        " << s.rawUsed << " of " << package::kRawSlotSize << " bytes used, sha256 "
        << s.rawDigest << "\n";
    out << "frame signature:  " << (s.frame.HasSignature() ? "matches" : "does not match") << " ("
        << s.frame.signatureMatches << " of 14 bytes)\n";
    out << "payload length:   " << s.frame.payloadLength << " (" << Hex(s.frame.payloadLength, 8) << "), frame "
        << s.frame.frameLength << " bytes, sent as " << s.frame.downloadLength << "\n";
    out << "frame identity:   " << HexBytes(s.frame.identity.bytes)
        << (s.frame.identity.IsValid() ? " (valid)" : " (not valid)") << "\n";
    // An empty frame digest means DigestsOf did not hash the frame because it does not fit its
    // slot.
    out << "frame sha256:     " << (s.frameDigest.empty() ? "none (the frame does not fit its slot)" : s.frameDigest)
        << "\n";
    // Either a single "none" line, or each warning on its own line in the order the warnings were
    // gathered.
    if (s.warnings.empty()) {
        out << "warnings:         none\n";
    } else {
        for (const std::string& warning : s.warnings) out << "warning: " << warning << "\n";
    }
    return out.str();
}

}  // namespace packing
