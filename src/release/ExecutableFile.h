// What the headers of a program file say: which kind of executable it is and which parts of
// it are loaded as writable, initialised data. Mavrek is built as a 64-bit ELF executable on
// Linux and a 64-bit PE executable (mavrek.exe) on Windows; the packing tool of either system
// reads both.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "release/Result.h"

namespace release {

enum class ExecutableFormat { Elf, Pe };

// A range of file offsets, [offset, offset + size).
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool Holds(std::uint64_t from, std::uint64_t length) const {
        return from >= offset && length <= size && from - offset <= size - length;
    }
};

struct ExecutableFile {
    ExecutableFormat format = ExecutableFormat::Elf;
    std::uint16_t machine = 0;            // e_machine of an ELF file, Machine of a PE file
    std::vector<FileRange> writableData;  // file bytes loaded into writable memory

    // "64-bit ELF for x86-64", "64-bit PE for x86-64".
    std::string Description() const;
    // Whether this tool's own system and processor can start it (the tool runs programs only there).
    bool RunsOnThisMachine() const;
};

// Reads the headers of a 64-bit little-endian ELF executable (or position-independent
// executable) or of a 64-bit PE executable. Refuses any other file, and a file cut short:
// every header, every loaded part and the section table must lie inside the file.
Result<ExecutableFile> ReadExecutable(std::span<const std::uint8_t> file);

}  // namespace release
