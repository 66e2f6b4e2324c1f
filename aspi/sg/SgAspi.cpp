#include "SgAspi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "AdapterStatus.h"
#include "LayerText.h"
#include "DeviceAccess.h"
#include "ScsiCommand.h"

namespace sgaspi {

namespace {

using aspi_rules::CdbText;
using aspi_rules::CopyName;

constexpr char kManagerId[] = "Mavrek SG_IO";

// Devices the program flashes (and those whose type sysfs did not tell) are worth an
// explanation when they cannot be opened; disks and the like normally belong to root alone.
bool WorthReporting(const SgDevice& device) {
    return device.type == aspi::DTYPE_CDROM || device.type == 0x04 /* WORM */ || device.type == 0x1F;
}

}  // namespace

SgAspi::SgAspi(SystemCalls& system, std::ostream& diagnostics) : system_(system), diagnostics_(diagnostics) {}

SgAspi::~SgAspi() {
    for (const auto& device : devices_) system_.Close(device.fd);
}

std::uint32_t SgAspi::GetASPI32SupportInfo() {
    std::lock_guard lock(mutex_);
    EnsureEnumerated();
    return aspi::PackSupportInfo(static_cast<std::uint8_t>(hosts_.size()), aspi::SS_COMP);
}

std::uint32_t SgAspi::SendASPI32Command(void* request) {
    if (request == nullptr) return aspi::SS_ERR;
    std::lock_guard lock(mutex_);
    EnsureEnumerated();
    auto* header = static_cast<aspi::SRB_Header*>(request);
    switch (header->SRB_Cmd) {
        case aspi::SC_HA_INQUIRY: return InquireAdapter(*static_cast<aspi::SRB_HAInquiry*>(request));
        case aspi::SC_GET_DEV_TYPE: return GetDeviceType(*static_cast<aspi::SRB_GDEVBlock*>(request));
        case aspi::SC_EXEC_SCSI_CMD: return ExecuteScsiCommand(*static_cast<aspi::SRB_ExecSCSICmd*>(request));
        case aspi::SC_ABORT_SRB: return AbortRequest(*static_cast<aspi::SRB_Abort*>(request));
        default:
            aspi::StoreStatus(request, SS_INVALID_CMD);
            return SS_INVALID_CMD;
    }
}

void SgAspi::EnsureEnumerated() {
    if (enumerated_) return;
    enumerated_ = true;
    const SgInventory inventory = DiscoverSgDevices(system_, diagnostics_);
    hosts_ = inventory.hosts;
    OpenDevices(inventory);
}

void SgAspi::OpenDevices(const SgInventory& inventory) {
    unsigned highestTarget = 0;
    for (const auto& sg : inventory.devices) {
        const auto host = std::find(hosts_.begin(), hosts_.end(), sg.address.host);
        // ASPI addresses a device by adapter, target and LUN; we answer for LUN 0 on channel 0.
        if (host == hosts_.end() || sg.address.channel != 0 || sg.address.lun != 0) continue;
        if (sg.address.target > kMaxTargetId) {
            diagnostics_ << "wnaspi32: " << sg.Describe() << " has a target id above " << kMaxTargetId
                         << " and cannot be reached; it is left out.\n";
            continue;
        }
        const int fd = OpenForCommands(system_, sg);
        if (fd < 0) {
            if (WorthReporting(sg)) diagnostics_ << DescribeOpenFailure(system_, sg, -fd) << "\n";
            continue;
        }
        Device device;
        device.sg = sg;
        device.adapter = static_cast<unsigned>(host - hosts_.begin());
        device.fd = fd;
        device.maxTransfer = AcceptedTransferLength(system_, fd);
        devices_.push_back(std::move(device));
        highestTarget = std::max(highestTarget, sg.address.target);
    }
    // The program keeps one target count for all adapters, from the last adapter that answers
    // its inquiry; every adapter therefore reports the count that reaches every device.
    targetsPerAdapter_ = static_cast<std::uint8_t>(highestTarget + 1);
}

SgAspi::Device* SgAspi::Find(unsigned adapter, unsigned target, unsigned lun) {
    if (lun != 0) return nullptr;
    for (auto& device : devices_) {
        if (device.adapter == adapter && device.sg.address.target == target) return &device;
    }
    return nullptr;
}

std::uint8_t SgAspi::InquireAdapter(aspi::SRB_HAInquiry& request) {
    if (request.SRB_HaId >= hosts_.size()) {
        aspi::StoreStatus(&request, aspi::SS_INVALID_HA);
        return aspi::SS_INVALID_HA;
    }
    const unsigned adapter = request.SRB_HaId;
    std::uint32_t maxTransfer = kRequestedTransferSize;
    for (const auto& device : devices_) {
        if (device.adapter == adapter) maxTransfer = std::min(maxTransfer, device.maxTransfer);
    }
    request.HA_Count = static_cast<std::uint8_t>(hosts_.size());
    request.HA_SCSI_ID = kAdapterScsiId;
    CopyName(request.HA_ManagerId, kManagerId);
    CopyName(request.HA_Identifier, "Linux host " + std::to_string(hosts_[adapter]));
    std::memset(request.HA_Unique, 0, sizeof request.HA_Unique);
    // Bytes 0-1: buffer alignment mask (none needed; the sg driver copies), byte 2: no
    // residual count, byte 3: targets, bytes 4-7: longest transfer, little-endian.
    request.HA_Unique[3] = targetsPerAdapter_;
    for (int i = 0; i < 4; ++i) request.HA_Unique[4 + i] = static_cast<std::uint8_t>(maxTransfer >> (8 * i));
    aspi::StoreStatus(&request, aspi::SS_COMP);
    return aspi::SS_COMP;
}

std::uint8_t SgAspi::GetDeviceType(aspi::SRB_GDEVBlock& request) {
    std::uint8_t status = aspi::SS_COMP;
    if (request.SRB_HaId >= hosts_.size()) {
        status = aspi::SS_INVALID_HA;
    } else if (const Device* device = Find(request.SRB_HaId, request.SRB_Target, request.SRB_Lun)) {
        request.SRB_DeviceType = device->sg.type;
    } else {
        status = aspi::SS_NO_DEVICE;
    }
    aspi::StoreStatus(&request, status);
    return status;
}

std::uint8_t SgAspi::ExecuteScsiCommand(aspi::SRB_ExecSCSICmd& request) {
    aspi::StoreStatus(&request, aspi::SS_PENDING);

    ScsiOutcome outcome;
    if (request.SRB_HaId >= hosts_.size()) {
        outcome.status = aspi::SS_INVALID_HA;
    } else if (Device* device = Find(request.SRB_HaId, request.SRB_Target, request.SRB_Lun); !device) {
        outcome.status = aspi::SS_NO_DEVICE;
    } else if (const auto problem = RequestProblem(request, device->maxTransfer)) {
        outcome.status = aspi::SS_ERR;
        Report(device->sg.node + *problem,
               "wnaspi32: refused to send command " + CdbText(request) + " to " + device->sg.Describe() + ": " +
                   *problem + ".");
    } else {
        outcome = RunScsiCommand(system_, device->fd, request);
        // The command never reached a device that has left the bus; where it comes back, it
        // is sent again there.
        if (outcome.status == aspi::SS_NO_DEVICE && FollowReturningDevice(*device)) {
            outcome = RunScsiCommand(system_, device->fd, request);
        }
        if (!outcome.problem.empty()) {
            Report(device->sg.node + outcome.problem, "wnaspi32: command " + CdbText(request) + " to " +
                                                          device->sg.Describe() + " failed: " + outcome.problem +
                                                          ".");
        }
    }

    request.SRB_HaStat = outcome.adapterStatus;
    request.SRB_TargStat = outcome.targetStatus;
    // A failed request leaves its own sense data (zero when it brought none), never the sense
    // of an earlier command; a successful one leaves the sense area as it was.
    if (outcome.status != aspi::SS_COMP) {
        const std::size_t length = std::min<std::size_t>(request.SRB_SenseLen, aspi_common::kFixedSenseLength);
        std::copy_n(outcome.sense.begin(), length, request.SenseArea);
    }
    aspi::StoreStatus(&request, outcome.status);
    return outcome.status;
}

bool SgAspi::FollowReturningDevice(Device& device) {
    if (device.sg.place.empty()) return false;
    const std::string was = device.sg.Describe();
    std::ostringstream quiet;  // a scan while the drive is away explains nothing to the user
    for (const auto deadline = system_.Now() + kComeBackBound; system_.Now() < deadline;) {
        system_.Sleep(kComeBackPoll);
        for (const SgDevice& sg : DiscoverSgDevices(system_, quiet).devices) {
            if (sg.place != device.sg.place || sg.vendor != device.sg.vendor || sg.model != device.sg.model) continue;
            if (sg.node == device.sg.node && sg.address.host == device.sg.address.host) continue;  // the old one, gone
            const int fd = OpenForCommands(system_, sg);
            if (fd < 0) continue;
            system_.Close(device.fd);
            device.fd = fd;
            device.sg = sg;
            device.maxTransfer = AcceptedTransferLength(system_, fd);
            diagnostics_ << "wnaspi32: " << was << " left the bus and came back as " << sg.Describe()
                         << "; its requests go there now.\n";
            return true;
        }
    }
    // Gone for good: later requests to it fail at once.
    device.sg.place.clear();
    return false;
}

std::uint8_t SgAspi::AbortRequest(aspi::SRB_Abort& request) {
    // Requests complete before SendASPI32Command returns, so none is ever pending: there is
    // nothing to abort, and the request to abort has already completed.
    const std::uint8_t status = request.SRB_HaId < hosts_.size() ? aspi::SS_COMP : aspi::SS_INVALID_HA;
    aspi::StoreStatus(&request, status);
    return status;
}

void SgAspi::Report(const std::string& key, const std::string& line) {
    if (reported_.insert(key).second) diagnostics_ << line << "\n";
}

}  // namespace sgaspi
