// The ASPI layer over Windows SCSI pass-through: the two entry points of wnaspi32.dll, answered
// by the request server every layer of ours shares, over the CD/DVD devices \\.\CdRom0,
// \\.\CdRom1, ...
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

#include "DeviceIo.h"
#include "RequestServer.h"
#include "SptiTransport.h"

namespace sptiaspi {

class SptiAspi {
public:
    // `diagnostics` receives the layer's plain-words explanations; `beforeWorkerStarts`, see
    // RequestServer.
    SptiAspi(DeviceIo& io, std::ostream& diagnostics, std::function<void()> beforeWorkerStarts = {})
        : transport_(io, diagnostics), server_(transport_, diagnostics, std::move(beforeWorkerStarts)) {}

    std::uint32_t GetASPI32SupportInfo() { return server_.GetASPI32SupportInfo(); }
    std::uint32_t SendASPI32Command(void* request) { return server_.SendASPI32Command(request); }
    std::uint32_t ClaimDrive(std::uint8_t adapter, std::uint8_t target, std::uint32_t claim, char* reason,
                             std::uint32_t size) {
        return server_.ClaimDrive(adapter, target, claim, reason, size);
    }

private:
    SptiTransport transport_;
    aspi_common::RequestServer server_;  // after the transport: it stops first
};

}  // namespace sptiaspi
