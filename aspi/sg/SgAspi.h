// The ASPI layer over Linux SG_IO: the two entry points of wnaspi32.so, answered from the sg
// devices in sysfs. Every request completes before SendASPI32Command returns.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <chrono>
#include <vector>

#include "DeviceDiscovery.h"
#include "SgDevice.h"
#include "SystemCalls.h"
#include "protocol/AspiInterface.h"

namespace sgaspi {

using aspi::SS_INVALID_CMD;  // the answer to an unknown request code

// How long a drive that left the bus (a USB drive restarting after a download) may take to come
// back before a request to it fails; well inside the program's own wait for a command.
inline constexpr std::chrono::seconds kComeBackBound{30};
inline constexpr std::chrono::milliseconds kComeBackPoll{250};

// The initiator's own SCSI id that an adapter reports; Linux does not use it.
inline constexpr std::uint8_t kAdapterScsiId = 7;

class SgAspi {
public:
    // `diagnostics` receives the layer's plain-words explanations (standard error in the
    // library).
    SgAspi(SystemCalls& system, std::ostream& diagnostics);
    ~SgAspi();
    SgAspi(const SgAspi&) = delete;
    SgAspi& operator=(const SgAspi&) = delete;

    // Adapter count in bits 0-7, SS_COMP in bits 8-15.
    std::uint32_t GetASPI32SupportInfo();
    // Completes the request, writing SRB_Status last, and returns that status.
    std::uint32_t SendASPI32Command(void* request);

private:
    struct Device {
        SgDevice sg;
        unsigned adapter = 0;
        int fd = -1;
        std::uint32_t maxTransfer = 0;
    };

    void EnsureEnumerated();
    void OpenDevices(const SgInventory& inventory);
    Device* Find(unsigned adapter, unsigned target, unsigned lun);
    // After the device has left the bus: waits, within kComeBackBound, for a device at the same
    // place with the same vendor and product, and binds the address to it. False when none came.
    bool FollowReturningDevice(Device& device);

    std::uint8_t InquireAdapter(aspi::SRB_HAInquiry& request);
    std::uint8_t GetDeviceType(aspi::SRB_GDEVBlock& request);
    std::uint8_t ExecuteScsiCommand(aspi::SRB_ExecSCSICmd& request);
    std::uint8_t AbortRequest(aspi::SRB_Abort& request);

    // Writes one line to the diagnostics, unless the same device already had the same problem.
    void Report(const std::string& key, const std::string& line);

    SystemCalls& system_;
    std::ostream& diagnostics_;
    std::mutex mutex_;  // one request at a time, and the enumeration once
    bool enumerated_ = false;
    std::vector<unsigned> hosts_;   // adapter n is Linux SCSI host hosts_[n]
    std::vector<Device> devices_;   // the devices we can send commands to
    std::uint8_t targetsPerAdapter_ = 1;
    std::set<std::string> reported_;
};

}  // namespace sgaspi
