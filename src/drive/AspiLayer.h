// The ASPI layer as the program sees it: the two entry points of a loaded library, or an
// in-process layer (the drive emulator in tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/AspiDriveClaim.h"
#include "protocol/AspiExplanations.h"
#include "protocol/AspiInterface.h"
#include "protocol/AspiLayer.h"
#include "platform/SharedLibrary.h"

namespace drive {

using AspiLayer = aspi::AspiLayer;

// An ASPI library loaded from a file by its full path.
class AspiLibrary final : public AspiLayer {
public:
    // Loads the library and fetches both entry points; false when either step fails, and
    // then no entry point is ever called.
    bool Load(const std::string& path);
    // Unloads the library once; later calls do nothing.
    void Release();
    bool IsLoaded() const { return library_.IsLoaded(); }
    const std::string& Error() const { return error_; }

    std::uint32_t GetASPI32SupportInfo() override;
    std::uint32_t SendASPI32Command(void* request) override;
    // Through the library's optional explanations entry point; the first call also takes them
    // over from the library's standard error.
    std::string Explanations() override;
    // Through the library's optional claim entry point; a library without it takes nothing.
    base::Result<base::Done> ClaimDrive(std::uint8_t adapter, std::uint8_t target, bool claim) override;

private:
    platform::SharedLibrary library_;
    aspi::GetASPI32SupportInfoFn getSupportInfo_ = nullptr;
    aspi::SendASPI32CommandFn sendCommand_ = nullptr;
    aspi::ExplanationsFn explanations_ = nullptr;
    aspi::ClaimDriveFn claimDrive_ = nullptr;
    std::string error_;
};

// The library's full path in the program's own folder; never the current directory.
std::string DefaultAspiLibraryPath();

}  // namespace drive
