// Program files into the packing tool, and the packages they carry into the program: a file
// is either refused or its one package is found, described, packed again, and run by the
// program's start-up and update against an emulated drive. The file is a 64-bit ELF program
// whose one loaded part, writable, holds the package, as a build keeps it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ElfProgram.h"
#include "UpdateRun.h"
#include "emulator/Emulator.h"
#include "pack/FirmwareRelease.h"
#include "release/PackageLocator.h"
#include "pack/PackageSummary.h"
#include "pack/PackageWriter.h"
#include "package/PackageLayout.h"
#include "package/VersionRecord.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}


// The start-up and update with this package, against one drive of the package's own model
// letter (or a U drive when the letter is not one a drive could have).
void RunProgram(std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
    const std::uint8_t target = packageBytes[package::kRecordOffset + package::record::kTargetVersion];
    const std::uint8_t letter = (target >= 'A' && target <= 'Z') ? target : 'U';
    emulator::ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 1, letter).Revision(std::string(1, static_cast<char>(letter)) + "B10");
    FuzzedDataProvider noAnswers(nullptr, 0);  // every question answered Yes
    fuzzing::RunStartupAndUpdate(fuzzing::ReusedEmulator(letter, builder.Build()), noAnswers, packageBytes);
}

using fuzzing::kHeadersSize;
using fuzzing::WriteElfHeaders;

// The most bytes an input puts in front of the package, and at the head of each slot.
constexpr std::size_t kMaxBefore = 64;
constexpr std::size_t kMaxSlotHead = 256;
constexpr std::size_t kReleaseRawSize = 64;
static_assert(kReleaseRawSize <= kMaxSlotHead);

// The parts of one input's program file.
struct FileParts {
    std::vector<std::uint8_t> before;  // between the headers and the package
    std::vector<std::uint8_t> record;  // over the start of a built record
    std::vector<std::uint8_t> frame;   // at the head of the framed slot
    std::vector<std::uint8_t> raw;     // at the head of the raw slot
    std::vector<std::uint8_t> after;   // behind the package, to the end of the file
};

// A program file kept from input to input: writing 3 MiB afresh for each one costs more than
// all that the target does with them. The package stays at one place in memory; the file begins
// and ends around it where the input says. An input writes only its headers, its parts and
// (packing again) the head of the raw slot, so only those go back to zero for the next one.
class ProgramFile {
public:
    ProgramFile() : storage_(kPackageAt + package::kPackageSize, 0) {
        std::copy(package::kMarker.begin(), package::kMarker.end(), storage_.begin() + kPackageAt);
    }

    // This input's file: the marker, a built record with the input's bytes over it, and slots
    // that are zero but for the parts.
    std::span<std::uint8_t> Write(const FileParts& parts) {
        ZeroWhatTheLastInputWrote();
        begin_ = kPackageAt - kHeadersSize - parts.before.size();
        end_ = kPackageEnd + parts.after.size();
        if (storage_.size() < end_) storage_.resize(end_, 0);
        const auto file = std::span<std::uint8_t>(storage_).subspan(begin_, end_ - begin_);
        WriteElfHeaders(file);
        const auto package = Package();
        std::copy(parts.before.begin(), parts.before.end(), file.begin() + kHeadersSize);
        const auto built = package::DeliveredRecord().Serialize();
        std::copy(built.begin(), built.end(), package.begin() + package::kRecordOffset);
        std::copy(parts.record.begin(), parts.record.end(), package.begin() + package::kRecordOffset);
        std::copy(parts.frame.begin(), parts.frame.end(), package.begin() + package::kFramedSlotOffset);
        std::copy(parts.raw.begin(), parts.raw.end(), package.begin() + package::kRawSlotOffset);
        std::copy(parts.after.begin(), parts.after.end(), package.end());
        return file;
    }

    // The offset of the package in the file that Write returned last.
    std::size_t PackageOffset() const { return kPackageAt - begin_; }

    std::span<std::uint8_t, package::kPackageSize> Package() {
        return std::span<std::uint8_t>(storage_).subspan(kPackageAt).first<package::kPackageSize>();
    }

private:
    static constexpr std::size_t kPackageAt = kHeadersSize + kMaxBefore;
    static constexpr std::size_t kPackageEnd = kPackageAt + package::kPackageSize;

    void ZeroWhatTheLastInputWrote() {
        const auto zero = [&](std::size_t from, std::size_t size) {
            std::fill_n(storage_.begin() + static_cast<std::ptrdiff_t>(from), size, std::uint8_t{0});
        };
        zero(begin_, kPackageAt - begin_);
        zero(kPackageAt + package::kRawSlotOffset, kMaxSlotHead);
        zero(kPackageAt + package::kFramedSlotOffset, kMaxSlotHead);
        zero(kPackageEnd, end_ - kPackageEnd);
    }

    std::vector<std::uint8_t> storage_;
    std::size_t begin_ = kPackageAt;
    std::size_t end_ = kPackageEnd;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input as a whole file: too small for a package, so refused, but never read past.
    (void)release::LocatePackage(std::span(data, size));

    // A file around a package whose record, frame header and first raw bytes come from the input.
    FuzzedDataProvider input(data, size);
    FileParts parts;
    parts.before = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, kMaxBefore));
    parts.record = input.ConsumeBytes<std::uint8_t>(package::kRecordSize);
    parts.frame = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, kMaxSlotHead));
    parts.raw = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, kMaxSlotHead));
    parts.after = input.ConsumeRemainingBytes<std::uint8_t>();

    static ProgramFile program;
    const auto file = program.Write(parts);
    const std::size_t at = program.PackageOffset();

    auto located = release::LocatePackage(file);
    if (!located) return 0;  // the input holds the marker too
    Require(located.value() == at);
    const auto packageBytes = program.Package();
    Require(!packing::FormatSummary(packing::SummarizePackage(packageBytes, at)).empty());

    // The program itself, with the package as it was found.
    RunProgram(packageBytes);

    // Packed again with a plain release: the record's other fields stay as they were.
    packing::FirmwareRelease release;
    release.raw.resize(kReleaseRawSize);
    for (std::size_t i = 0; i < release.raw.size(); ++i) release.raw[i] = static_cast<std::uint8_t>(0x5A + i);
    release.targetVersion = {'U', 'B', '1', '2'};
    Require(packing::CheckRelease(release).ok());
    const auto recordBefore = package::VersionRecord::Parse(packageBytes.subspan<package::kRecordOffset, package::kRecordSize>());
    packing::WriteRelease(packageBytes, release);
    const auto summary = packing::SummarizePackage(packageBytes, at);
    Require(summary.record.TargetVersion == release.targetVersion);
    Require(summary.record.ImageSize == recordBefore.ImageSize && summary.record.FlashSize == recordBefore.FlashSize);
    Require(summary.rawUsed == kReleaseRawSize && summary.framedSlotEmpty);
    Require(release::LocatePackage(file).ok());
    return 0;
}
