// The model families and what a whole update of each must leave behind: the flash range
// written, the command that completes the download, the pauses and the progress bar's last
// positions. Each level (the updater in process, the Qt program, the Win32 window under wine)
// runs these rows through its own rig and checks what it can see of them.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace testing_support {

enum class Completion { Commit, Finish };  // F3 0F 80 or F3 0F 83

struct ModelFamilyCase {
    const char* name;
    const char* target;            // target version; its letter is the drive's family
    std::uint32_t flashSize;       // reported by the drive (matters for B, D, L)
    std::uint32_t payloadLength;   // of the frame in the package
    bool framed;                   // the framed image is flashed
    std::uint32_t start, end;      // the flash range written, [start, end)
    Completion completion;
    std::uint32_t commitStart, commitLength;  // as the completing command carries them
    std::vector<std::int32_t> waits;  // every pause, in ticks, in order
    std::vector<int> progressTail;    // the last positions the progress bar is set to
};

// Test names and failure messages name the case, not its bytes.
inline void PrintTo(const ModelFamilyCase& c, std::ostream* os) { *os << c.name; }

// Frames of 0x10001 (odd: rounded up to a whole word), 0x20000 and 0x0FFE0 bytes (the frame
// with its 32-byte header exactly 64 KiB).
inline const ModelFamilyCase kModelFamilies[] = {
    {"E", "EB12", 0x20000, 0x10000, false, 0x1000, 0x20000, Completion::Commit, 0x1000, 0x1F000, {1, 1, 10},
     {0, 5, 45, 45, 48, 60}},
    {"N", "NB12", 0x40000, 0x10000, false, 0x2000, 0x40000, Completion::Commit, 0x2000, 0x3E000, {1, 1, 1, 1, 10},
     {0, 5, 10, 15, 45, 45, 48, 60}},
    {"S", "SB12", 0x40000, 0x10000, false, 0x2000, 0x40000, Completion::Commit, 0x2000, 0x3E000, {1, 1, 1, 1, 10},
     {15, 45, 45, 48, 60}},
    {"V", "VB12", 0x40000, 0x10000, false, 0x2000, 0x40000, Completion::Commit, 0x2000, 0x3E000, {1, 1, 1, 1, 10},
     {15, 45, 45, 48, 60}},
    {"M", "MB12", 0x20000, 0x10000, false, 0, 0x20000, Completion::Finish, 0, 0, {5, 10}, {34, 34, 48, 60}},
    {"F", "FB12", 0x20000, 0x10000, false, 0, 0x20000, Completion::Finish, 0, 0, {5, 10}, {34, 48, 60}},
    {"W", "WB12", 0x10000, 0x10000, false, 0, 0x10000, Completion::Finish, 0, 0, {10}, {34, 34, 50, 48, 60}},
    {"C", "CB12", 0x10000, 0x10000, false, 0, 0x10000, Completion::Finish, 0, 0, {10}, {34, 50, 48, 60}},
    {"U", "UB12", 0x80000, 0x10000, false, 0, 0x80000, Completion::Commit, 0, 0x80000, {10}, {10, 10, 45, 45, 48, 60}},
    {"A", "AB12", 0x80000, 0x10000, false, 0, 0x80000, Completion::Commit, 0, 0x80000, {10}, {10, 45, 45, 48, 60}},
    {"G", "GB12", 0x80000, 0x10000, false, 0, 0x80000, Completion::Commit, 0, 0x80000, {10}, {10, 45, 45, 48, 60}},
    {"R", "RB12", 0x80000, 0x10000, false, 0, 0x80000, Completion::Commit, 0, 0x80000, {10}, {10, 45, 45, 48, 60}},
    {"J", "JB12", 0x80000, 0x10000, false, 0, 0x80000, Completion::Commit, 0, 0x80000, {10}, {10, 45, 45, 48, 60}},
    {"H", "HB12", 0x100000, 0x10000, false, 0, 0x100000, Completion::Commit, 0, 0x100000, {10},
     {10, 45, 45, 48, 60}},
    {"BRaw", "BB30", 0x100000, 0x10000, false, 0, 0x200000, Completion::Commit, 0, 0x200000, {10},
     {305, 310, 315, 45, 45, 48, 60}},
    {"DRaw", "DB30", 0x100000, 0x10000, false, 0, 0x200000, Completion::Commit, 0, 0x200000, {10},
     {315, 45, 45, 48, 60}},
    {"BFramed", "BB30", 0x200000, 0x10001, true, 0, 0x10022, Completion::Commit, 0, 0x10021, {10}, {45, 45, 48, 60}},
    {"DFramed", "DB45", 0x200000, 0x20000, true, 0, 0x20020, Completion::Commit, 0, 0x20020, {10}, {45, 45, 48, 60}},
    {"LFramed", "LB12", 0x200000, 0x0FFE0, true, 0, 0x10000, Completion::Commit, 0, 0x10000, {10}, {45, 45, 48, 60}},
};

// The completing command's CDB as the drive receives it: F3 0F 80 or 83, the start in bytes
// 3 to 7 and the length in bytes 8 to 11, both big-endian.
inline std::vector<std::uint8_t> CompletionCdb(const ModelFamilyCase& c) {
    std::vector<std::uint8_t> cdb{0xF3, 0x0F, std::uint8_t(c.completion == Completion::Commit ? 0x80 : 0x83), 0};
    for (int shift = 24; shift >= 0; shift -= 8) cdb.push_back(static_cast<std::uint8_t>(c.commitStart >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) cdb.push_back(static_cast<std::uint8_t>(c.commitLength >> shift));
    return cdb;
}

}  // namespace testing_support
