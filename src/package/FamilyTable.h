// The model-family table: for each family of drive model letters, where its flash geometry
// comes from and how it downloads an image.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>


namespace package {

// How a family downloads its image.
enum class DownloadProcedure {
    BootPreserving,  // E, N, S, V: give the drive its first bytes back, raw chunks with a pause, commit
    SmallChunks,     // M, F: 128-byte raw chunks, a pause, finish
    QuickChunks,     // W, C: 128-byte raw chunks, finish at once
    Committed,       // U, A, G, R, J, H: raw chunks, commit
    DiscStopping,    // B, D, L: stop the disc, framed or raw chunks, commit
};

// Where a family's geometry comes from.
enum class GeometryRule {
    Fixed,             // the row's values
    ByFlashAndTarget,  // B, D: the drive's flash size and the target version number
    FramedOnly,        // L: the framed choice on a 2 MiB flash, refused otherwise
};

struct FamilyRow {
    std::string_view letters;
    GeometryRule rule;
    std::uint32_t imageStart;
    std::uint32_t imageSize;
    std::uint32_t chunkSize;
    DownloadProcedure procedure;
};

// The family table, tested in this order; letters are compared exactly (upper case only).
inline constexpr std::array<FamilyRow, 9> kFamilyTable{{
    {"E", GeometryRule::Fixed, 0x1000, 0x20000, 0xF800, DownloadProcedure::BootPreserving},
    {"NS", GeometryRule::Fixed, 0x2000, 0x40000, 0xF800, DownloadProcedure::BootPreserving},
    {"V", GeometryRule::Fixed, 0x2000, 0x40000, 0xF800, DownloadProcedure::BootPreserving},
    {"MF", GeometryRule::Fixed, 0, 0x20000, 0x80, DownloadProcedure::SmallChunks},
    {"WC", GeometryRule::Fixed, 0, 0x10000, 0x80, DownloadProcedure::QuickChunks},
    {"UAGRJ", GeometryRule::Fixed, 0, 0x80000, 0x8000, DownloadProcedure::Committed},
    {"BD", GeometryRule::ByFlashAndTarget, 0, 0, 0, DownloadProcedure::DiscStopping},
    {"L", GeometryRule::FramedOnly, 0, 0, 0, DownloadProcedure::DiscStopping},
    {"H", GeometryRule::Fixed, 0, 0x100000, 0x8000, DownloadProcedure::Committed},
}};

// The row that takes `letter`, or nullptr for a model the program does not support.
const FamilyRow* FindFamily(char letter);

inline constexpr std::uint32_t kTwoMegabyteFlash = 0x200000;
inline constexpr std::uint32_t kDiscStoppingChunkSize = 0x8000;

}  // namespace package
