// The packing tool builds on the release reader of the program: its results, its text helpers
// and the file formats it reads are the tool's own names too.
#pragma once

#include "release/Result.h"

namespace packing {
using namespace release;
}  // namespace packing
