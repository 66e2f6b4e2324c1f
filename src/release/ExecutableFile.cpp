/*
 * Reads the headers of a 64-bit ELF or PE program from its bytes, without running it, to learn its
 * machine and which file ranges are loaded as writable initialised data. ReadExecutable picks
 * ReadElf or ReadPe by the file's first bytes. Each reader bounds-checks every header and table
 * with Inside before LoadLE reads from it, and refuses a file cut short. Description and
 * RunsOnThisMachine interpret the format and machine afterwards.
 */
#include "release/ExecutableFile.h"

#include <algorithm>

#include "release/TextFormat.h"

namespace release {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Little-endian numbers at `at`; the caller has checked that they lie inside `bytes`.
std::uint64_t LoadLE(Bytes bytes, std::uint64_t at, int width) {
    // Builds the number from the highest byte down, e.g. the bytes 34 12 at width 2 give 0x1234.
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[static_cast<std::size_t>(at) + i];
    return value;
}

// Whether [offset, offset + size) lies inside the file, without overflow.
bool Inside(Bytes file, std::uint64_t offset, std::uint64_t size) {
    // FileRange::Holds compares by subtraction, so an offset and size near 2^64 cannot wrap around
    // and pass.
    return FileRange{0, file.size()}.Holds(offset, size);
}

constexpr std::uint16_t kElfMachineX86_64 = 62;
constexpr std::uint16_t kElfMachineAarch64 = 183;
constexpr std::uint16_t kPeMachineX86_64 = 0x8664;
constexpr std::uint16_t kPeMachineArm64 = 0xAA64;

std::string MachineName(ExecutableFormat format, std::uint16_t machine) {
    const bool elf = format == ExecutableFormat::Elf;
    // ELF and PE number the same machines differently, so the constant compared depends on the
    // format; any other value is shown by its number.
    if (machine == (elf ? kElfMachineX86_64 : kPeMachineX86_64)) return "x86-64";
    if (machine == (elf ? kElfMachineAarch64 : kPeMachineArm64)) return "ARM64";
    return "machine " + Hex(machine, 4);
}

Result<ExecutableFile> ReadElf(Bytes file) {
    using R = Result<ExecutableFile>;
    constexpr std::size_t kHeaderSize = 64;
    constexpr std::size_t kProgramHeaderSize = 56;
    constexpr std::size_t kSectionHeaderSize = 64;
    // The 64-byte header covers every fixed offset read below, up to the section count at 60.
    if (file.size() < kHeaderSize) return R::Refuse("the file is cut short inside its ELF header");
    // Byte 4 is the ELF class and byte 5 the data encoding; only 64-bit little-endian files are
    // read, since LoadLE and the 64-bit header offsets assume them.
    if (file[4] != 2) return R::Refuse("it is a 32-bit ELF file; Mavrek is built as a 64-bit program");
    if (file[5] != 1) return R::Refuse("it is a big-endian ELF file; Mavrek is built little-endian");
    const auto type = LoadLE(file, 16, 2);
    // Type 2 is an executable and type 3 a shared object, which is also how a position-independent
    // executable is marked.
    if (type != 2 && type != 3) return R::Refuse("it is an ELF file of type " + std::to_string(type) + ", not an executable");

    ExecutableFile executable;
    executable.format = ExecutableFormat::Elf;
    executable.machine = static_cast<std::uint16_t>(LoadLE(file, 18, 2));
    const std::uint64_t programHeaders = LoadLE(file, 32, 8);
    const std::uint64_t sectionHeaders = LoadLE(file, 40, 8);
    const std::uint64_t programHeaderSize = LoadLE(file, 54, 2);
    const std::uint64_t programHeaderCount = LoadLE(file, 56, 2);
    const std::uint64_t sectionHeaderSize = LoadLE(file, 58, 2);
    const std::uint64_t sectionHeaderCount = LoadLE(file, 60, 2);

    // Requiring the 56-byte entry size lets each entry be read at the fixed field offsets used in
    // the loop.
    if (programHeaderCount == 0 || programHeaderSize != kProgramHeaderSize) {
        return R::Refuse("its ELF header lists no program headers of the 64-bit size: nothing to load");
    }
    // There are at most 65535 entries of 56 bytes, so the product cannot overflow; once this
    // holds, every field read in the loop lies inside the file.
    if (!Inside(file, programHeaders, programHeaderCount * kProgramHeaderSize)) {
        return R::Refuse("the file is cut short: its ELF program headers lie past its end");
    }
    // The section table comes last in a linked file: a file cut anywhere loses it.
    if (sectionHeaders != 0 && sectionHeaderCount != 0 &&
        (sectionHeaderSize != kSectionHeaderSize ||
         !Inside(file, sectionHeaders, sectionHeaderCount * kSectionHeaderSize))) {
        return R::Refuse("the file is cut short: its ELF section table lies past its end");
    }
    for (std::uint64_t i = 0; i < programHeaderCount; ++i) {
        const std::uint64_t at = programHeaders + i * kProgramHeaderSize;
        if (LoadLE(file, at, 4) != 1) continue;  // only PT_LOAD parts come from the file
        const auto flags = LoadLE(file, at + 4, 4);
        // p_offset at 8 and p_filesz at 32 give the part's bytes in the file; memory beyond
        // p_filesz does not come from the file and is not recorded.
        const FileRange part{LoadLE(file, at + 8, 8), LoadLE(file, at + 32, 8)};
        if (!Inside(file, part.offset, part.size)) {
            return R::Refuse("the file is cut short: a loaded part of " + std::to_string(part.size) + " bytes at " +
                             Hex(part.offset) + " runs past its end");
        }
        if (flags & 2) executable.writableData.push_back(part);  // PF_W
    }
    return R::Ok(std::move(executable));
}

Result<ExecutableFile> ReadPe(Bytes file) {
    using R = Result<ExecutableFile>;
    constexpr std::uint64_t kCoffHeaderSize = 20;
    constexpr std::uint64_t kSectionHeaderSize = 40;
    constexpr std::uint64_t kSymbolSize = 18;
    // 0x40 bytes are needed to read the PE header's offset, which is stored at 0x3C.
    if (file.size() < 0x40) return R::Refuse("the file is cut short inside its MZ header");
    const std::uint64_t pe = LoadLE(file, 0x3C, 4);
    // Twenty-six bytes from the PE header must fit: the signature, the 20-byte COFF header and the
    // optional header's first two bytes, so every COFF field read below lies inside the file.
    if (!Inside(file, pe, 4 + kCoffHeaderSize + 2) || LoadLE(file, pe, 4) != 0x00004550) {
        return R::Refuse("it begins as a DOS program (\"MZ\") but has no PE header");
    }
    const std::uint64_t coff = pe + 4;
    ExecutableFile executable;
    executable.format = ExecutableFormat::Pe;
    executable.machine = static_cast<std::uint16_t>(LoadLE(file, coff, 2));
    const std::uint64_t sectionCount = LoadLE(file, coff + 2, 2);
    const std::uint64_t symbols = LoadLE(file, coff + 8, 4);
    const std::uint64_t symbolCount = LoadLE(file, coff + 12, 4);
    const std::uint64_t optionalSize = LoadLE(file, coff + 16, 2);
    const auto characteristics = LoadLE(file, coff + 18, 2);
    // The executable-image flag must be set and the library flag clear, the two cases the refusal
    // names.
    if (!(characteristics & 0x0002) || (characteristics & 0x2000)) {
        return R::Refuse("it is a PE file but not an executable (a library, or an object file)");
    }
    const std::uint64_t optional = coff + kCoffHeaderSize;
    // The optional header's size comes from the file, so it is bounds-checked before its magic is
    // read; the section table starts right after it.
    if (optionalSize < 2 || !Inside(file, optional, optionalSize)) {
        return R::Refuse("the file is cut short inside its PE optional header");
    }
    // Only the 64-bit optional header magic is accepted.
    if (LoadLE(file, optional, 2) != 0x20B) return R::Refuse("it is a 32-bit PE file; Mavrek is built as a 64-bit program");

    const std::uint64_t sections = optional + optionalSize;
    // sectionCount is at most 65535, so with 40-byte entries the size cannot overflow.
    if (!Inside(file, sections, sectionCount * kSectionHeaderSize)) {
        return R::Refuse("the file is cut short: its PE section table lies past its end");
    }
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t at = sections + i * kSectionHeaderSize;
        const std::uint64_t virtualSize = LoadLE(file, at + 8, 4);
        // PointerToRawData at 20 and SizeOfRawData at 16 locate the section in the file; a section
        // with no raw data is skipped before the bounds check.
        const FileRange raw{LoadLE(file, at + 20, 4), LoadLE(file, at + 16, 4)};
        const auto flags = LoadLE(file, at + 36, 4);
        if (raw.size == 0) continue;
        if (!Inside(file, raw.offset, raw.size)) {
            return R::Refuse("the file is cut short: a section of " + std::to_string(raw.size) + " bytes at " +
                             Hex(raw.offset) + " runs past its end");
        }
        // Initialised data that is mapped writable; the file's rounding past the section's own
        // size is not loaded.
        if ((flags & 0x80000000u) && (flags & 0x40u)) {
            // A VirtualSize of zero falls back to the raw size; otherwise the smaller wins, e.g. a
            // raw size of 0x400 with a virtual size of 0x123 records 0x123 bytes.
            executable.writableData.push_back({raw.offset, virtualSize == 0 ? raw.size : std::min(raw.size, virtualSize)});
        }
    }
    // The range checked includes the four bytes after the symbols, where the string table's size
    // is stored; symbolCount is below 2^32, so its product with 18 fits in 64 bits.
    if (symbols != 0 && !Inside(file, symbols, symbolCount * kSymbolSize + 4)) {
        return R::Refuse("the file is cut short: its symbol table lies past its end");
    }
    return R::Ok(std::move(executable));
}

}  // namespace

std::string ExecutableFile::Description() const {
    return std::string("64-bit ") + (format == ExecutableFormat::Elf ? "ELF" : "PE") + " for " +
           MachineName(format, machine);
}

bool ExecutableFile::RunsOnThisMachine() const {
#if defined(__linux__) && defined(__x86_64__)
    // Only a Linux build on x86-64 or ARM64 can report true, and only for an ELF file of its own
    // machine; a PE file is never reported as runnable here.
    return format == ExecutableFormat::Elf && machine == kElfMachineX86_64;
#elif defined(__linux__) && defined(__aarch64__)
    return format == ExecutableFormat::Elf && machine == kElfMachineAarch64;
#else
    return false;
#endif
}

Result<ExecutableFile> ReadExecutable(std::span<const std::uint8_t> file) {
    constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
    // The four-byte ELF magic is tried first; a file starting with "MZ" goes to ReadPe, which
    // still requires a PE header behind it.
    if (file.size() >= 4 && std::equal(std::begin(kElfMagic), std::end(kElfMagic), file.begin())) return ReadElf(file);
    if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') return ReadPe(file);
    return Result<ExecutableFile>::Refuse("it is not an executable (no ELF or PE header)");
}

}  // namespace release
