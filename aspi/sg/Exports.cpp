// The C entry points of wnaspi32.so: the two of ASPI, and our optional ones for the layer's
// explanations and for taking a drive for the program alone. The library is one layer per
// process: it is made on the first ASPI call, enumerates the devices then, and closes them when
// the library is unloaded.
#include <cstdint>

#include "ExplanationLog.h"
#include "LinuxSystemCalls.h"
#include "SgAspi.h"

namespace {

aspi_explanations::ExplanationLog& Explanations() {
    static aspi_explanations::ExplanationLog log;
    return log;
}

sgaspi::SgAspi& Layer() {
    static sgaspi::LinuxSystemCalls system;
    static aspi_explanations::ExplanationStream diagnostics(Explanations());
    static sgaspi::SgAspi layer(system, diagnostics);
    return layer;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo(void) {
    return Layer().GetASPI32SupportInfo();
}

__attribute__((visibility("default"))) std::uint32_t SendASPI32Command(void* request) {
    return Layer().SendASPI32Command(request);
}

__attribute__((visibility("default"))) std::uint32_t MavrekAspiExplanations(char* buffer, std::uint32_t size) {
    return Explanations().Copy(buffer, size);
}

__attribute__((visibility("default"))) std::uint32_t MavrekAspiClaimDrive(std::uint8_t adapter, std::uint8_t target,
                                                                          std::uint32_t claim, char* reason,
                                                                          std::uint32_t size) {
    return Layer().ClaimDrive(adapter, target, claim, reason, size);
}

}  // extern "C"
