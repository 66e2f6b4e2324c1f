// The packing tool's file side on Windows: sizes checked before reading, a program file replaced
// whole or not at all, a read-only program refused, and what a killed run left removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "TextFiles.h"
#include "TempFolder.h"
#include "pack/BinaryFile.h"
#include "pack/TargetFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// Byte i is seed + i*7 kept to 8 bits, so neighbouring bytes differ and different seeds give
// different contents; with seed 1, byte 40 is 281, stored as 25.
std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the file
// is complete before the next line reads it.
void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(WindowsPackFiles, ReadsAWholeFileAndRefusesOneOverItsLimitFromItsSize) {
    TempFolder folder;
    Write(folder / "raw.bin", Bytes(4096, 1));
    const auto read = packing::ReadBinaryFile(folder / "raw.bin", "raw image", 4096, "at most 4096");
    ASSERT_TRUE(read) << read.reason();
    EXPECT_EQ(read.value(), Bytes(4096, 1));

    // The same 4096-byte file with a limit one lower: the refusal comes from the size alone, and
    // the reason joins the name, the size and the caller's last text.
    const auto tooBig = packing::ReadBinaryFile(folder / "raw.bin", "raw image", 4095, "at most 4095");
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.reason(), "the raw image is 4096 bytes; at most 4095");

    EXPECT_FALSE(packing::ReadBinaryFile(folder / "missing.bin", "raw image", 10, ""));
    EXPECT_FALSE(packing::ReadBinaryFile(folder.Path(), "raw image", 10, "")) << "a folder is no file";
}

TEST(WindowsPackFiles, ReplacesTheContentsAndLeavesNoTemporaryFile) {
    TempFolder folder;
    const fs::path program = folder / "mavrek.exe";
    Write(program, Bytes(1000, 3));
    const auto attributes = packing::ReadFileAttributes(program);
    ASSERT_TRUE(attributes);
    ASSERT_TRUE(packing::CheckCallerMayWrite(program, attributes.value()));
    const auto replaced = packing::ReplaceFileContents(program, Bytes(2000, 9), attributes.value());
    ASSERT_TRUE(replaced) << replaced.reason();
    EXPECT_EQ(testing_support::ReadFileBytes(program), Bytes(2000, 9));
    // A single entry left in the folder shows that the replacement left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

TEST(WindowsPackFiles, AReadOnlyProgramIsRefusedAndKept) {
    TempFolder folder;
    const fs::path program = folder / "mavrek.exe";
    Write(program, Bytes(100, 5));
    // Removing the owner's write permission makes the file read-only, which CheckCallerMayWrite
    // must find in the attributes read next.
    fs::permissions(program, fs::perms::owner_write, fs::perm_options::remove);
    const auto attributes = packing::ReadFileAttributes(program);
    ASSERT_TRUE(attributes);
    const auto refused = packing::CheckCallerMayWrite(program, attributes.value());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.reason().find("read-only"), std::string::npos) << refused.reason();
    // The refusal leaves the file alone: its 100 bytes are still the ones written.
    EXPECT_EQ(testing_support::ReadFileBytes(program), Bytes(100, 5));
    fs::permissions(program, fs::perms::owner_write, fs::perm_options::add);  // so that the folder can go
}

TEST(WindowsPackFiles, RemovesOnlyTheTemporaryFilesAKilledRunLeft) {
    TempFolder folder;
    const fs::path program = folder / "mavrek.exe";
    Write(program, Bytes(10, 1));
    // Only the first name is a leftover of this program; the one with the short suffix, the
    // unrelated file and the other program's leftover must all stay.
    for (const char* name : {".mavrek.exe.pack-a1B2c3", ".mavrek.exe.pack-short", "notes.txt", ".other.exe.pack-a1B2c3"}) {
        Write(folder / name, Bytes(4, 0));
    }
    const auto lines = packing::RemoveLeftoverTemporaries(program);
    // One reported line per removed file, so exactly one line here.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(".mavrek.exe.pack-a1B2c3"), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(folder / ".mavrek.exe.pack-a1B2c3"));
    for (const char* kept : {".mavrek.exe.pack-short", "notes.txt", ".other.exe.pack-a1B2c3", "mavrek.exe"}) {
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
    }
}

}  // namespace
