// An ASPI layer as its caller sees it: the two entry points, and the layer's explanations of
// the session. The program loads one from a library; a layer in the same process (the drive
// emulator in tests) implements it directly.
#pragma once

#include <cstdint>
#include <string>

#include "base/Result.h"

namespace aspi {

class AspiLayer {
public:
    virtual ~AspiLayer() = default;
    virtual std::uint32_t GetASPI32SupportInfo() = 0;
    virtual std::uint32_t SendASPI32Command(void* request) = 0;
    // The layer's explanations of this session, one per line (see AspiExplanations.h); empty
    // for a layer that has none to give.
    virtual std::string Explanations() { return {}; }
    // Takes the drive at `adapter`, `target` for the program alone (`claim`), or gives it
    // back: passed when done (or when there is nothing to take), else refused with why it could
    // not be taken (see AspiDriveClaim.h). A layer that takes nothing always passes.
    virtual base::Result<base::Done> ClaimDrive(std::uint8_t /*adapter*/, std::uint8_t /*target*/, bool /*claim*/) {
        return base::Passed();
    }
};

}  // namespace aspi
