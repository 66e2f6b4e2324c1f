#include "drive/AspiLayer.h"

#include <algorithm>
#include <array>

#include "platform/AspiLibraryLocation.h"

namespace drive {

bool AspiLibrary::Load(const std::string& path) {
    getSupportInfo_ = nullptr;
    sendCommand_ = nullptr;
    explanations_ = nullptr;
    claimDrive_ = nullptr;
    if (!library_.Load(path)) {
        error_ = library_.Error();
        return false;
    }
    getSupportInfo_ = reinterpret_cast<aspi::GetASPI32SupportInfoFn>(library_.Symbol(aspi::kSupportInfoName));
    sendCommand_ = reinterpret_cast<aspi::SendASPI32CommandFn>(library_.Symbol(aspi::kSendCommandName));
    if (getSupportInfo_ == nullptr || sendCommand_ == nullptr) {
        error_ = path + " lacks an ASPI entry point";
        getSupportInfo_ = nullptr;
        sendCommand_ = nullptr;
        return false;  // the library stays loaded until the program ends, like a loaded one
    }
    // Optional: a library without it (a third-party one) works all the same.
    explanations_ = reinterpret_cast<aspi::ExplanationsFn>(library_.Symbol(aspi::kExplanationsName));
    claimDrive_ = reinterpret_cast<aspi::ClaimDriveFn>(library_.Symbol(aspi::kClaimDriveName));
    return true;
}

void AspiLibrary::Release() {
    getSupportInfo_ = nullptr;
    sendCommand_ = nullptr;
    explanations_ = nullptr;
    claimDrive_ = nullptr;
    library_.Release();
}

std::uint32_t AspiLibrary::GetASPI32SupportInfo() {
    return getSupportInfo_ != nullptr ? getSupportInfo_() : 0;
}

std::uint32_t AspiLibrary::SendASPI32Command(void* request) {
    if (sendCommand_ == nullptr) {
        static_cast<aspi::SRB_Header*>(request)->SRB_Status = aspi::SS_NO_DEVICE;
        return aspi::SS_NO_DEVICE;
    }
    return sendCommand_(request);
}

std::string AspiLibrary::Explanations() {
    if (explanations_ == nullptr) return {};
    // Asked twice: the text may grow between the two calls, and then the longer one is cut.
    std::string text(explanations_(nullptr, 0), '\0');
    text.resize(std::min<std::size_t>(text.size(), explanations_(text.data(), static_cast<std::uint32_t>(text.size() + 1))));
    return text;
}

base::Result<base::Done> AspiLibrary::ClaimDrive(std::uint8_t adapter, std::uint8_t target, bool claim) {
    if (claimDrive_ == nullptr) return base::Passed();
    std::array<char, 512> reason{};
    const std::uint32_t answer = claimDrive_(adapter, target, claim ? aspi::kClaimTake : aspi::kClaimRelease,
                                             reason.data(), static_cast<std::uint32_t>(reason.size()));
    if (answer == aspi::kClaimDone) return base::Passed();
    reason.back() = '\0';  // whatever the library wrote, the text ends in the buffer
    const std::string text = reason.data();
    return base::Result<base::Done>::Refuse(text.empty() ? std::string("the ASPI library did not say why") : text);
}

std::string DefaultAspiLibraryPath() { return platform::AspiLibraryPath(); }

}  // namespace drive
