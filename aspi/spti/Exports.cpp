// The two C entry points of wnaspi32.dll over SCSI pass-through. The library is one layer per
// process: it is made on the first call, opens the drives then, and closes them when the
// library is unloaded.
#include <cstdint>
#include <iostream>

#include "DeviceIo.h"
#include "SptiAspi.h"

namespace {

sptiaspi::SptiAspi& Layer() {
    static sptiaspi::Win32DeviceIo io;
    static sptiaspi::SptiAspi layer(io, std::cerr);
    return layer;
}

}  // namespace

extern "C" {

__declspec(dllexport) std::uint32_t GetASPI32SupportInfo(void) { return Layer().GetASPI32SupportInfo(); }

__declspec(dllexport) std::uint32_t SendASPI32Command(void* request) { return Layer().SendASPI32Command(request); }

}  // extern "C"
