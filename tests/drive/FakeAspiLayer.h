// A scripted ASPI layer for the transport's tests: adapters, devices and a handler for
// execute requests, all in memory.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "drive/AspiLayer.h"

namespace testing_support {

class FakeAspiLayer : public drive::AspiLayer {
public:
    std::uint8_t adapterCount = 1;
    std::uint8_t layerStatus = aspi::SS_COMP;
    // Per adapter: whether it answers the inquiry, and its HA_Unique[3].
    std::map<unsigned, std::pair<bool, std::uint8_t>> adapters;
    // Devices by (adapter, target) at LUN 0: their peripheral type.
    std::map<std::pair<unsigned, unsigned>, std::uint8_t> devices;
    // Runs for every execute request; by default completes it with SS_COMP.
    std::function<void(aspi::SRB_ExecSCSICmd&)> onExecute;

    std::vector<aspi::SRB_ExecSCSICmd> executed;  // each execute request as it was sent
    std::vector<std::pair<unsigned, unsigned>> deviceQueries;
    int aborts = 0;

    std::uint32_t GetASPI32SupportInfo() override { return aspi::PackSupportInfo(adapterCount, layerStatus); }

    std::uint32_t SendASPI32Command(void* request) override {
        auto* header = static_cast<aspi::SRB_Header*>(request);
        switch (header->SRB_Cmd) {
            case aspi::SC_HA_INQUIRY: {
                auto* inquiry = static_cast<aspi::SRB_HAInquiry*>(request);
                const auto it = adapters.find(inquiry->SRB_HaId);
                const bool answers = it == adapters.end() ? inquiry->SRB_HaId < adapterCount : it->second.first;
                if (!answers) return inquiry->SRB_Status = aspi::SS_INVALID_HA;
                inquiry->HA_Count = adapterCount;
                inquiry->HA_Unique[3] = it == adapters.end() ? 8 : it->second.second;
                return inquiry->SRB_Status = aspi::SS_COMP;
            }
            case aspi::SC_GET_DEV_TYPE: {
                auto* device = static_cast<aspi::SRB_GDEVBlock*>(request);
                deviceQueries.emplace_back(device->SRB_HaId, device->SRB_Target);
                const auto it = devices.find({device->SRB_HaId, device->SRB_Target});
                if (it == devices.end() || device->SRB_Lun != 0) return device->SRB_Status = aspi::SS_NO_DEVICE;
                device->SRB_DeviceType = it->second;
                return device->SRB_Status = aspi::SS_COMP;
            }
            case aspi::SC_EXEC_SCSI_CMD: {
                auto* block = static_cast<aspi::SRB_ExecSCSICmd*>(request);
                executed.push_back(*block);
                if (onExecute) {
                    onExecute(*block);
                } else {
                    aspi::StoreStatus(block, aspi::SS_COMP);
                }
                return block->SRB_Status;
            }
            case aspi::SC_ABORT_SRB:
                ++aborts;
                return aspi::SS_COMP;
            default:
                return aspi::SS_ERR;
        }
    }
};

}  // namespace testing_support
