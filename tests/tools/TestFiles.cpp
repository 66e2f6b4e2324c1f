/*
 * Builds the files the packing tests work with. A scratch folder is made by mkdtemp and removed
 * with its contents when the object dies. Whole files are read and written, and Filler gives
 * deterministic bytes that are all odd. FakeProgram lays out filler, the package marker, zeroed
 * raw and framed slots, the delivered record and tail filler, and then writes ELF or PE headers
 * over the leading filler so that everything from the marker onward is the file's one writable
 * data part. Frame builds a frame header with a big-endian length, followed by filler payload.
 */
#include "TestFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "TextFiles.h"
#include "protocol/ByteOrder.h"
#include "package/PackageLayout.h"
#include "package/VersionRecord.h"

namespace tooltest {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer;
    // when it fails the constructor throws and no folder is owned.
    std::string pattern = (fs::temp_directory_path() / "mavrek-packing-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left as it is.
    fs::remove_all(path_, ec);
}

// Only direct entries are listed, not nested ones; tests compare this set before and after a run
// to spot a leftover temporary beside the output.
std::set<std::string> ScratchFolder::Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.insert(entry.path().filename().string());
    return names;
}

Bytes ReadBytes(const fs::path& path) {
    // A missing path or a folder fails here with the path in the message.
    if (!fs::is_regular_file(path)) throw std::runtime_error("cannot read " + path.string());
    return testing_support::ReadFileBytes(path);
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state after the write covers both a failed open and a failed write; trunc makes
    // shorter content replace longer content completely.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes Filler(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    // Adding 1 to the seed keeps seed 0 from giving a zero start, and each seed from 0 to 255
    // gives a different start.
    std::uint32_t state = 0x9E3779B9u * (seed + 1u);
    for (auto& b : bytes) {
        // A linear congruential step, wrapping modulo 2^32 through the uint32 type.
        state = state * 1664525u + 1013904223u;
        // Only the top byte is kept, and OR 1 makes it odd: a top byte of 0x3E ('>') becomes 0x3F,
        // so filler is never zero and never the marker's '>'.
        b = static_cast<std::uint8_t>((state >> 24) | 1u);
    }
    return bytes;
}

namespace {

// Little-endian, `width` bytes, with no bounds check; callers keep `at + width` inside the file.
void Put(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An ELF header and two loaded parts: code from the file's start, data (read and write) from
// `dataAt` to the end.
void PutElfHeaders(Bytes& file, std::size_t dataAt) {
    // Zeroes the 64-byte file header and two 56-byte program headers, so every field not set below
    // reads as 0.
    std::fill_n(file.begin(), 64 + 2 * 56, std::uint8_t{0});
    // Class 2 is 64-bit, data 1 is little-endian, and version 1.
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), file.begin());
    Put(file, 16, 3, 2);   // a position-independent executable
    Put(file, 18, 62, 2);  // x86-64
    Put(file, 20, 1, 4);
    Put(file, 32, 64, 8);  // program headers right after this header
    // Header size 64, program header entry size 56, and two entries.
    Put(file, 52, 64, 2);
    Put(file, 54, 56, 2);
    Put(file, 56, 2, 2);
    struct Part {
        std::uint32_t flags;
        std::size_t offset;
        std::size_t size;
    };
    // Flags 5 are read and execute, and 6 are read and write. With the default `before` of 0x1235,
    // the writable part starts exactly at the marker.
    const Part parts[] = {{5, 0, dataAt}, {6, dataAt, file.size() - dataAt}};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = 64 + i * 56;
        Put(file, at, 1, 4);  // PT_LOAD
        Put(file, at + 4, parts[i].flags, 4);
        // Offset, virtual address and physical address are equal, and file size equals memory
        // size, so file offsets and addresses coincide.
        Put(file, at + 8, parts[i].offset, 8);
        Put(file, at + 16, parts[i].offset, 8);
        Put(file, at + 24, parts[i].offset, 8);
        Put(file, at + 32, parts[i].size, 8);
        Put(file, at + 40, parts[i].size, 8);
        Put(file, at + 48, 0x1000, 8);
    }
}

// MZ and PE headers and two sections: .text up to `dataAt`, .data (initialised, writable) from
// there to the end.
void PutPeHeaders(Bytes& file, std::size_t dataAt) {
    constexpr std::size_t kPe = 0x40, kOptionalSize = 0xF0;
    constexpr std::size_t kSections = kPe + 4 + 20 + kOptionalSize;
    // Headers end at 0x40 + 4 + 20 + 0xF0 + 2 * 40 = 0x198, below the 0x200 where .text begins.
    std::fill_n(file.begin(), kSections + 2 * 40, std::uint8_t{0});
    file[0] = 'M';
    file[1] = 'Z';
    // The MZ header's pointer at 0x3C leads to the PE signature at 0x40.
    Put(file, 0x3C, kPe, 4);
    Put(file, kPe, 0x00004550, 4);  // "PE\0\0"
    // Machine 0x8664 is x86-64, followed by a count of two sections.
    Put(file, kPe + 4, 0x8664, 2);
    Put(file, kPe + 6, 2, 2);
    Put(file, kPe + 20, kOptionalSize, 2);
    Put(file, kPe + 22, 0x0022, 2);  // an executable image, large-address aware
    Put(file, kPe + 24, 0x20B, 2);   // PE32+
    struct Section {
        const char* name;
        std::size_t offset;
        std::size_t size;
        std::uint32_t flags;
    };
    // The .text flags mark code that is readable and executable. The .data flags mark initialised
    // data that is readable and writable, which is the part the locator must find the package in.
    const Section sections[] = {{".text", 0x200, dataAt - 0x200, 0x60000020},
                                {".data", dataAt, file.size() - dataAt, 0xC0000040}};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = kSections + i * 40;
        std::copy_n(sections[i].name, std::string_view(sections[i].name).size(), file.begin() + at);
        // Virtual size, virtual address, raw size and raw offset are set equal in pairs, so
        // section addresses match file offsets.
        Put(file, at + 8, sections[i].size, 4);
        Put(file, at + 12, sections[i].offset, 4);
        Put(file, at + 16, sections[i].size, 4);
        Put(file, at + 20, sections[i].offset, 4);
        Put(file, at + 36, sections[i].flags, 4);
    }
}

}  // namespace

Bytes FakeProgram(std::size_t before, std::size_t after, FakeFormat format) {
    // Below 0x200 the .text size `dataAt - 0x200` would wrap around, and the headers could overlap
    // the package.
    if (before < 0x200) throw std::invalid_argument("FakeProgram needs 0x200 bytes before the package");
    Bytes program = Filler(before, 1);
    // The marker lands at offset `before`, which is therefore the package offset the locator
    // should report.
    program.insert(program.end(), package::kMarker.begin(), package::kMarker.end());
    program.resize(program.size() + package::kRawSlotSize + package::kFramedSlotSize, 0);
    const auto record = package::DeliveredRecord().Serialize();
    program.insert(program.end(), record.begin(), record.end());
    const Bytes tail = Filler(after, 2);
    program.insert(program.end(), tail.begin(), tail.end());
    // Headers are written last, over the leading filler, because the data part's size depends on
    // the finished file's length.
    if (format == FakeFormat::Elf) PutElfHeaders(program, before);
    else PutPeHeaders(program, before);
    return program;
}

Bytes Frame(std::uint32_t headerPayloadLength, std::size_t payloadBytes) {
    Bytes frame(package::kFrameHeaderSize, 0);
    std::copy(package::kFrameSignature.begin(), package::kFrameSignature.end(), frame.begin());
    const std::uint8_t identity[6] = {0x12, 0xED, 0x34, 0xCB, 0x56, 0xA9};
    std::copy(std::begin(identity), std::end(identity), frame.begin() + package::kFrameIdentityOffset);
    // The stored length need not equal `payloadBytes`, so a test can build a frame whose header
    // claims more or less payload than follows it.
    endian::StoreBE32(headerPayloadLength, std::span(frame).subspan(package::kFramePayloadLengthOffset).first<4>());
    const Bytes payload = Filler(payloadBytes, 3);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

unsigned Mode(const std::filesystem::path& path) {
    struct stat status {};
    // A failed stat yields 0. The 07777 mask drops the file type and keeps the permission, setuid,
    // setgid and sticky bits.
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

}  // namespace tooltest
