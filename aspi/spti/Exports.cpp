// The C entry points of wnaspi32.dll over SCSI pass-through: the two of ASPI, and our optional
// ones for the layer's explanations and for taking a drive while it is updated. The library is
// one layer per process: it is made on the first ASPI call, opens the drives then, and closes
// them when the library is unloaded.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "DeviceIo.h"
#include "ExplanationLog.h"
#include "SptiAspi.h"

extern "C" __declspec(dllexport) std::uint32_t GetASPI32SupportInfo(void);

namespace {

aspi_explanations::ExplanationLog& Explanations() {
    static aspi_explanations::ExplanationLog log;
    return log;
}

// Windows unloads a library under its loader lock, and a thread cannot end while another holds
// it: the layer could never join the worker that completes requests sent with a post routine
// or an event. Once that worker has started, the library stays loaded until the process ends,
// and the layer is left to the end of the process (which closes its devices).
class LayerHolder {
public:
    LayerHolder()
        : diagnostics_(Explanations()), layer_(std::make_unique<sptiaspi::SptiAspi>(io_, diagnostics_, [this] { Pin(); })) {}
    ~LayerHolder() {
        if (keepUntilExit_) static_cast<void>(layer_.release());
    }
    sptiaspi::SptiAspi& Layer() { return *layer_; }

private:
    void Pin() {
        HMODULE self = nullptr;
        keepUntilExit_ = ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                              reinterpret_cast<LPCWSTR>(&GetASPI32SupportInfo), &self);
    }

    sptiaspi::Win32DeviceIo io_;
    aspi_explanations::ExplanationStream diagnostics_;
    std::unique_ptr<sptiaspi::SptiAspi> layer_;
    bool keepUntilExit_ = false;
};

sptiaspi::SptiAspi& Layer() {
    static LayerHolder holder;
    return holder.Layer();
}

}  // namespace

extern "C" {

__declspec(dllexport) std::uint32_t GetASPI32SupportInfo(void) { return Layer().GetASPI32SupportInfo(); }

__declspec(dllexport) std::uint32_t SendASPI32Command(void* request) { return Layer().SendASPI32Command(request); }

__declspec(dllexport) std::uint32_t MavrekAspiExplanations(char* buffer, std::uint32_t size) {
    return Explanations().Copy(buffer, size);
}

__declspec(dllexport) std::uint32_t MavrekAspiClaimDrive(std::uint8_t adapter, std::uint8_t target, std::uint32_t claim,
                                                         char* reason, std::uint32_t size) {
    return Layer().ClaimDrive(adapter, target, claim, reason, size);
}

}  // extern "C"
