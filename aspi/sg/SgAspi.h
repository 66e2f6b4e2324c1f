// The ASPI layer over Linux SG_IO: the two entry points of wnaspi32.so, answered by the
// request server every layer of ours shares, over the sg devices in sysfs.
#pragma once

#include <cstdint>
#include <ostream>

#include "RequestServer.h"
#include "SgTransport.h"
#include "SystemCalls.h"

namespace sgaspi {

class SgAspi {
public:
    // `diagnostics` receives the layer's plain-words explanations (standard error in the
    // library).
    SgAspi(SystemCalls& system, std::ostream& diagnostics) : transport_(system, diagnostics), server_(transport_, diagnostics) {}

    std::uint32_t GetASPI32SupportInfo() { return server_.GetASPI32SupportInfo(); }
    std::uint32_t SendASPI32Command(void* request) { return server_.SendASPI32Command(request); }
    std::uint32_t ClaimDrive(std::uint8_t adapter, std::uint8_t target, std::uint32_t claim, char* reason,
                             std::uint32_t size) {
        return server_.ClaimDrive(adapter, target, claim, reason, size);
    }

private:
    SgTransport transport_;
    aspi_common::RequestServer server_;  // after the transport: it stops first
};

}  // namespace sgaspi
