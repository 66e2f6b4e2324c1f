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

#include "UpdateRun.h"
#include "emulator/Emulator.h"
#include "pack/FirmwareRelease.h"
#include "pack/PackageLocator.h"
#include "pack/PackageSummary.h"
#include "pack/PackageWriter.h"
#include "package/PackageLayout.h"
#include "package/VersionRecord.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

// One emulator per model letter, started over for each input: a new one would fill 2 MiB of
// flash in fresh memory.
emulator::Emulator& EmulatorFor(std::uint8_t letter, emulator::Scenario scenario) {
    static std::map<std::uint8_t, std::unique_ptr<emulator::Emulator>> emulators;
    auto& slot = emulators[letter];
    if (!slot) {
        slot = std::make_unique<emulator::Emulator>(std::move(scenario));
    } else {
        slot->StartOver(std::move(scenario));
    }
    return *slot;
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
    fuzzing::RunStartupAndUpdate(EmulatorFor(letter, builder.Build()), noAnswers, packageBytes);
}

// The headers of a 64-bit little-endian ELF executable for x86-64 with one program header: a
// loaded, readable and writable part that covers the whole file.
constexpr std::size_t kElfHeaderSize = 64;
constexpr std::size_t kProgramHeaderSize = 56;
constexpr std::size_t kHeadersSize = kElfHeaderSize + kProgramHeaderSize;

void StoreLE(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void WriteElfHeaders(std::vector<std::uint8_t>& file) {
    constexpr std::uint8_t kIdent[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};  // 64-bit, little-endian, version 1
    std::copy(std::begin(kIdent), std::end(kIdent), file.begin());
    StoreLE(file, 16, 2, 2);                   // an executable
    StoreLE(file, 18, 62, 2);                  // x86-64
    StoreLE(file, 20, 1, 4);                   // version
    StoreLE(file, 32, kElfHeaderSize, 8);      // program headers right after this header
    StoreLE(file, 52, kElfHeaderSize, 2);      // header size
    StoreLE(file, 54, kProgramHeaderSize, 2);  // one program header
    StoreLE(file, 56, 1, 2);
    const std::size_t at = kElfHeaderSize;
    StoreLE(file, at, 1, 4);               // PT_LOAD
    StoreLE(file, at + 4, 6, 4);           // PF_R | PF_W
    StoreLE(file, at + 32, file.size(), 8);  // p_filesz, from offset 0
    StoreLE(file, at + 40, file.size(), 8);  // p_memsz
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input as a whole file: too small for a package, so refused, but never read past.
    (void)packing::LocatePackage(std::span(data, size));

    // A file around a package whose record, frame header and first raw bytes come from the input.
    FuzzedDataProvider input(data, size);
    const auto before = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 64));
    const auto record = input.ConsumeBytes<std::uint8_t>(package::kRecordSize);
    const auto frame = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 256));
    const auto raw = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 256));
    const auto after = input.ConsumeRemainingBytes<std::uint8_t>();

    // Kept from input to input: a new 3 MiB file each time costs more in fresh memory than the
    // packing does.
    static std::vector<std::uint8_t> file;
    file.assign(kHeadersSize + before.size() + package::kPackageSize + after.size(), 0);
    WriteElfHeaders(file);
    const std::size_t at = kHeadersSize + before.size();
    std::copy(before.begin(), before.end(), file.begin() + kHeadersSize);
    std::copy(package::kMarker.begin(), package::kMarker.end(), file.begin() + at);
    const auto built = package::DeliveredRecord().Serialize();
    std::copy(built.begin(), built.end(), file.begin() + at + package::kRecordOffset);
    std::copy(record.begin(), record.end(), file.begin() + at + package::kRecordOffset);
    std::copy(frame.begin(), frame.end(), file.begin() + at + package::kFramedSlotOffset);
    std::copy(raw.begin(), raw.end(), file.begin() + at + package::kRawSlotOffset);
    std::copy(after.begin(), after.end(), file.begin() + at + package::kPackageSize);

    auto located = packing::LocatePackage(file);
    if (!located) return 0;  // the input holds the marker too
    Require(located.value() == at);
    const auto packageBytes = std::span<std::uint8_t>(file).subspan(at).first<package::kPackageSize>();
    Require(!packing::FormatSummary(packing::SummarizePackage(packageBytes, at)).empty());

    // The program itself, with the package as it was found.
    RunProgram(packageBytes);

    // Packed again with a plain release: the record's other fields stay as they were.
    packing::FirmwareRelease release;
    release.raw.resize(64);
    for (std::size_t i = 0; i < release.raw.size(); ++i) release.raw[i] = static_cast<std::uint8_t>(0x5A + i);
    release.targetVersion = {'U', 'B', '1', '2'};
    Require(packing::CheckRelease(release).ok());
    const auto recordBefore = package::VersionRecord::Parse(packageBytes.subspan<package::kRecordOffset, package::kRecordSize>());
    packing::WriteRelease(packageBytes, release);
    const auto summary = packing::SummarizePackage(packageBytes, at);
    Require(summary.record.TargetVersion == release.targetVersion);
    Require(summary.record.ImageSize == recordBefore.ImageSize && summary.record.FlashSize == recordBefore.FlashSize);
    Require(summary.rawUsed == 64 && summary.framedSlotEmpty);
    Require(packing::LocatePackage(file).ok());
    return 0;
}
