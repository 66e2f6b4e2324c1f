// The ASPI layer over Windows SCSI pass-through: the two entry points of wnaspi32.dll, answered
// from the CD/DVD devices \\.\CdRom0, \\.\CdRom1, ... Every request completes before
// SendASPI32Command returns.
#pragma once

#include <windows.h>
#include <ntddscsi.h>

#include <cstdint>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DeviceIo.h"
#include "PassThrough.h"
#include "protocol/AspiInterface.h"

namespace sptiaspi {

using aspi::SS_INVALID_CMD;  // the answer to an unknown request code
// The initiator's own SCSI id that an adapter reports; Windows does not use it.
inline constexpr std::uint8_t kAdapterScsiId = 7;
// \\.\CdRom0 to \\.\CdRom31 are tried; numbers may have gaps.
inline constexpr unsigned kCdRomNumbers = 32;
// The longest transfer when the adapter does not say (the program sends at most 64 KiB).
inline constexpr std::uint32_t kDefaultMaxTransfer = 65536;

class SptiAspi {
public:
    // `diagnostics` receives the layer's plain-words explanations.
    SptiAspi(DeviceIo& io, std::ostream& diagnostics);
    ~SptiAspi();
    SptiAspi(const SptiAspi&) = delete;
    SptiAspi& operator=(const SptiAspi&) = delete;

    // Adapter count in bits 0-7, SS_COMP in bits 8-15.
    std::uint32_t GetASPI32SupportInfo();
    // Completes the request, writing SRB_Status last, and returns that status.
    std::uint32_t SendASPI32Command(void* request);

private:
    struct Device {
        std::wstring path;
        HANDLE handle = INVALID_HANDLE_VALUE;
        SCSI_ADDRESS address{};
        unsigned adapter = 0;
        std::uint32_t maxTransfer = kDefaultMaxTransfer;
        std::uint16_t alignmentMask = 0;
    };

    void EnsureEnumerated();
    bool OpenDevice(unsigned number, Device& device);
    const Device* Find(unsigned adapter, unsigned target, unsigned lun) const;
    std::uint8_t InquireAdapter(aspi::SRB_HAInquiry& request);
    std::uint8_t GetDeviceType(aspi::SRB_GDEVBlock& request);
    std::uint8_t ExecuteScsiCommand(aspi::SRB_ExecSCSICmd& request);
    std::uint8_t AbortRequest(aspi::SRB_Abort& request);
    // Writes one line to the diagnostics, unless the same device already had the same problem.
    void Report(const std::string& key, const std::string& line);

    DeviceIo& io_;
    std::ostream& diagnostics_;
    std::mutex mutex_;  // one request at a time, and the enumeration once
    bool enumerated_ = false;
    std::vector<std::pair<UCHAR, UCHAR>> adapters_;  // adapter n is (port, path) adapters_[n]
    std::vector<Device> devices_;
    std::uint8_t targetsPerAdapter_ = 1;
    AlignedBuffer buffer_;
    std::set<std::string> reported_;
};

}  // namespace sptiaspi
