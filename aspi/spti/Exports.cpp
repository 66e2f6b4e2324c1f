// The C entry points of wnaspi32.dll over SCSI pass-through: the two of ASPI, and our optional
// one for the layer's explanations. The library is one layer per process: it is made on the
// first ASPI call, opens the drives then, and closes them when the library is unloaded.
#include <cstdint>

#include "DeviceIo.h"
#include "ExplanationLog.h"
#include "SptiAspi.h"

namespace {

aspi_explanations::ExplanationLog& Explanations() {
    static aspi_explanations::ExplanationLog log;
    return log;
}

sptiaspi::SptiAspi& Layer() {
    static sptiaspi::Win32DeviceIo io;
    static aspi_explanations::ExplanationStream diagnostics(Explanations());
    static sptiaspi::SptiAspi layer(io, diagnostics);
    return layer;
}

}  // namespace

extern "C" {

__declspec(dllexport) std::uint32_t GetASPI32SupportInfo(void) { return Layer().GetASPI32SupportInfo(); }

__declspec(dllexport) std::uint32_t SendASPI32Command(void* request) { return Layer().SendASPI32Command(request); }

__declspec(dllexport) std::uint32_t MavrekAspiExplanations(char* buffer, std::uint32_t size) {
    return Explanations().Copy(buffer, size);
}

}  // extern "C"
