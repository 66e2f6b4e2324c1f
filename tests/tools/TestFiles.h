// Files for the packing tests: a scratch folder, whole-file reads and writes, and a stand-in
// program file that carries a package as a fresh build does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tooltest {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own for one test, removed with everything in it afterwards.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // Names of the entries in the folder, hidden ones included.
    std::set<std::string> Entries() const;

private:
    std::filesystem::path path_;
};

Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
// The permission bits of `path` (0 when it cannot be examined).
unsigned Mode(const std::filesystem::path& path);

// A program file's bytes: the headers of a 64-bit executable for x86-64 and `before` bytes of
// code-like filler in all, the package as a fresh build holds it (marker, zero slots, the
// build's record), `after` bytes of filler. The package and the bytes after it are the file's
// one writable part, as a build's initialised data. `before` must leave room for the headers
// (at least 0x200 bytes).
enum class FakeFormat { Elf, Pe };
inline constexpr std::size_t kProgramPackageOffset = 0x1235;  // odd on purpose
Bytes FakeProgram(std::size_t before = kProgramPackageOffset, std::size_t after = 0x777,
                  FakeFormat format = FakeFormat::Elf);

// A frame: the signature, an identity, the payload length (which may lie about the payload),
// then `payloadBytes` payload bytes.
Bytes Frame(std::uint32_t headerPayloadLength, std::size_t payloadBytes);
inline Bytes Frame(std::uint32_t payloadLength) { return Frame(payloadLength, payloadLength); }

// `size` deterministic bytes, all odd: never zero, and never the marker (whose '>' is even).
Bytes Filler(std::size_t size, std::uint8_t seed);

}  // namespace tooltest
