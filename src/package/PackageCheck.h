// Whether a package is one that a Mavrek build or the packing tool wrote: the record well
// formed, and the slots as the record says. Shared by the packing tool (which takes no file as
// a program unless its package passes) and anything else that reads a package from a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/Result.h"
#include "package/PackageLayout.h"

namespace package {

// Passes the 52 record bytes, or refuses with their first fault. Every record, built or packed, holds:
// - the frame signature "ORB F/W File  " (a constant of the build);
// - a target version of four printable ASCII characters, or four zeros for none, then a zero;
// - an edition letter of 0 or a printable ASCII character, a force flag of 0 or 1;
// - zeros in the unused bytes (6-11, 26-27) and in the library handle (32-35), which only
//   means something while the program runs;
// - an image mode of 1 (raw) or 2 (framed), at most 14 matching signature bytes, and a
//   geometry that keeps the download inside the slot of its mode (ImageStart <= ImageSize <=
//   slot size, ChunkSize <= 0xFFFF). A build may carry a geometry of its own; start-up sets
//   these fields again.
base::Result<base::Done> CheckRecord(std::span<const std::uint8_t, kRecordSize> record);

// Passes a whole package (from its marker on), or refuses with its first fault: the marker, the
// record (CheckRecord), and the slots. A package whose raw slot is all zero is a template that
// carries no release yet, as a fresh build does: its framed slot is all zero too, and its
// record names no target version, no edition letter and no force. A package with a raw image
// is a written program: its images are the vendor's and are not judged here.
base::Result<base::Done> CheckPackage(std::span<const std::uint8_t, kPackageSize> bytes);

// The marker's bytes, made at run time: code that looks at packages (the installed program
// reading a bundle's program) must not put the marker in a row into its own program file,
// which holds it only where its own package begins.
std::string MarkerText();

}  // namespace package
