// An ASPI library with both entry points and no host adapter: loading it succeeds and the
// program's start-up ends at "Initialize ASPI fail or No device is attached!", with the
// library still loaded until the program ends.
#include <cstdint>

#include "protocol/AspiInterface.h"

extern "C" __attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo() {
    return aspi::PackSupportInfo(0, aspi::SS_COMP);
}

extern "C" __attribute__((visibility("default"))) std::uint32_t SendASPI32Command(void* request) {
    aspi::StoreStatus(request, aspi::SS_INVALID_HA);
    return aspi::SS_INVALID_HA;
}
