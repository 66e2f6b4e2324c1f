#include "drive/AspiLayer.h"

#include <algorithm>

#include "platform/AspiLibraryLocation.h"

namespace drive {

bool AspiLibrary::Load(const std::string& path) {
    getSupportInfo_ = nullptr;
    sendCommand_ = nullptr;
    explanations_ = nullptr;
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
    return true;
}

void AspiLibrary::Release() {
    getSupportInfo_ = nullptr;
    sendCommand_ = nullptr;
    explanations_ = nullptr;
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

std::string DefaultAspiLibraryPath() { return platform::AspiLibraryPath(); }

}  // namespace drive
