// The two C entry points of wnaspi32.so. The library is one layer per process: it is made on
// the first call, enumerates the devices then, and closes them when the library is unloaded.
#include <cstdint>
#include <iostream>

#include "LinuxSystemCalls.h"
#include "SgAspi.h"

namespace {

sgaspi::SgAspi& Layer() {
    static sgaspi::LinuxSystemCalls system;
    static sgaspi::SgAspi layer(system, std::cerr);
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

}  // extern "C"
