// The model families: the default drive's model letter fixes the flash geometry, the image
// mode and the download procedure, once at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "drive/AspiTransport.h"
#include "drive/DriveCommands.h"
#include "package/FirmwarePackage.h"
#include "platform/Shell.h"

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

inline constexpr const char* kModelNotSupported = "Mavrek doesn't support this model.";
inline constexpr const char* kFirmwareIncompatible = "The FW is incompatible, please contact your vendor!";

struct ModelFamily {
    char FamilyLetter = 0;               // the default drive's model letter
    const FamilyRow* row = nullptr;      // its row; nullptr until chosen or when unsupported
};

enum class FamilyOutcome {
    Chosen,       // geometry and image mode are set; the drive matching follows
    Unsupported,  // the preparation ends; the window stays open with nothing matched
    Refused,      // the firmware is incompatible; the program ends
};

// Chooses the family from the default drive's identity reply in the transfer buffer and sets
// the geometry and image mode in the package's record.
FamilyOutcome ChooseModelFamily(ModelFamily& family, FirmwarePackage& package, drive::AspiTransport& transport,
                                drive::DriveCommands& commands, platform::Shell& shell);

}  // namespace package
