// An ASPI layer of ours: the library's entry points answered by the one request server over a
// transport of the layer's own. The SG_IO and the SCSI pass-through layers are this same thing
// over their own transports; `Source` is what the transport reaches its devices through.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <utility>

#include "RequestServer.h"

namespace aspi_common {

template <typename LayerTransport>
class ServedLayer {
public:
    // `diagnostics` receives the layer's plain-words explanations (standard error in the
    // library); `beforeWorkerStarts`, see RequestServer.
    template <typename Source>
    ServedLayer(Source& source, std::ostream& diagnostics, std::function<void()> beforeWorkerStarts = {})
        : transport_(source, diagnostics), server_(transport_, diagnostics, std::move(beforeWorkerStarts)) {}

    std::uint32_t GetASPI32SupportInfo() { return server_.GetASPI32SupportInfo(); }
    std::uint32_t SendASPI32Command(void* request) { return server_.SendASPI32Command(request); }
    std::uint32_t ClaimDrive(std::uint8_t adapter, std::uint8_t target, std::uint32_t claim, char* reason,
                             std::uint32_t size) {
        return server_.ClaimDrive(adapter, target, claim, reason, size);
    }

private:
    LayerTransport transport_;
    RequestServer server_;  // after the transport: it stops first
};

}  // namespace aspi_common
