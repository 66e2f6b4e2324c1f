// The optional entry point through which our ASPI libraries explain themselves: what they found
// and could not use in this session (a device the user may not open, a missing kernel module),
// with the remedy. The program looks it up by name; a library without it works all the same.
#pragma once

#include <cstdint>

namespace aspi {

inline constexpr const char* kExplanationsName = "MavrekAspiExplanations";

// Copies the explanations of this session, one per line, each ending in '\n', into `buffer`:
// at most size - 1 bytes followed by a zero byte (nothing when size is 0). Returns the length of
// the whole text, so that a caller can ask with size 0 first.
//
// The first call also tells the library that the program shows the explanations itself: from
// then on the library no longer writes them on standard error. Until then it does, so that a
// program that never asks still gets them.
using ExplanationsFn = std::uint32_t (*)(char* buffer, std::uint32_t size);

}  // namespace aspi
