/*
 * Serves the ASPI entry points over the devices \\.\CdRom0 to \\.\CdRom31. The first call opens
 * the devices and groups them into adapters by their (port, path) pair. SendASPI32Command
 * dispatches each request by its command code to a handler. Each handler stores its status in the
 * request and also returns it. All requests run synchronously under one mutex, since they share
 * the device list and the transfer buffer. The handles stay open until the destructor. Report
 * writes each diagnostic line at most once per key.
 */
#include "SptiAspi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "LayerText.h"

namespace sptiaspi {

namespace {

using aspi_rules::CdbText;
using aspi_rules::CopyName;

constexpr char kManagerId[] = "Mavrek SPTI";

// Copies each wide character into a char with no conversion.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }  // ASCII paths

// Access denied and sharing violation get advice the user can act on. Any other error is reported
// by its number.
std::string OpenFailure(const std::wstring& path, DWORD error) {
    const std::string device = Narrow(path);
    if (error == ERROR_ACCESS_DENIED) {
        return "wnaspi32: " + device +
               " cannot be opened for commands: access is denied. Sending commands to a drive needs administrator "
               "rights: start Mavrek with \"Run as administrator\".";
    }
    if (error == ERROR_SHARING_VIOLATION) {
        return "wnaspi32: " + device +
               " is in use by another program that does not share it (a burning program?); close it and start "
               "Mavrek again.";
    }
    return "wnaspi32: " + device + " cannot be opened for commands (Windows error " + std::to_string(error) + ").";
}

}  // namespace

SptiAspi::SptiAspi(DeviceIo& io, std::ostream& diagnostics) : io_(io), diagnostics_(diagnostics) {}

SptiAspi::~SptiAspi() {
    for (const auto& device : devices_) io_.Close(device.handle);
}

// Enumeration runs first so the count covers the drives found. For example, two drives on the same
// port and path give a count of 1.
std::uint32_t SptiAspi::GetASPI32SupportInfo() {
    std::lock_guard lock(mutex_);
    EnsureEnumerated();
    return aspi::PackSupportInfo(static_cast<std::uint8_t>(adapters_.size()), aspi::SS_COMP);
}

std::uint32_t SptiAspi::SendASPI32Command(void* request) {
    // A null request is refused before the lock is taken or any device is opened.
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

// Runs its work only once. The flag is set before the devices are opened, so a failed open is not
// retried by later calls.
void SptiAspi::EnsureEnumerated() {
    if (enumerated_) return;
    enumerated_ = true;
    for (unsigned number = 0; number < kCdRomNumbers; ++number) {
        Device device;
        if (OpenDevice(number, device)) devices_.push_back(std::move(device));
    }
    // Adapters are the (port, path) pairs that carry a drive, in ascending order.
    for (const auto& device : devices_) adapters_.emplace_back(device.address.PortNumber, device.address.PathId);
    // Sorting and removing duplicates number the adapters. For example, drives at (1,0), (0,0) and
    // (1,0) give adapters [(0,0),(1,0)], and the drives get adapters 1, 0 and 1.
    std::sort(adapters_.begin(), adapters_.end());
    adapters_.erase(std::unique(adapters_.begin(), adapters_.end()), adapters_.end());
    unsigned highestTarget = 0;
    for (auto& device : devices_) {
        const auto place = std::find(adapters_.begin(), adapters_.end(),
                                     std::make_pair(device.address.PortNumber, device.address.PathId));
        device.adapter = static_cast<unsigned>(place - adapters_.begin());
        highestTarget = std::max<unsigned>(highestTarget, device.address.TargetId);
    }
    // The program keeps one target count for all adapters, from the last adapter that answers
    // its inquiry; every adapter therefore reports the count that reaches every device.
    targetsPerAdapter_ = static_cast<std::uint8_t>(highestTarget + 1);
}

// Every path that rejects a device closes its handle. When the capabilities query fails,
// maxTransfer and alignmentMask keep their defaults.
bool SptiAspi::OpenDevice(unsigned number, Device& device) {
    device.path = L"\\\\.\\CdRom" + std::to_wstring(number);
    DWORD error = ERROR_SUCCESS;
    device.handle = io_.Open(device.path, error);
    if (device.handle == INVALID_HANDLE_VALUE) {
        // No drive with that number: nothing to say.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) Report(Narrow(device.path), OpenFailure(device.path, error));
        return false;
    }
    DWORD returned = 0;
    SCSI_ADDRESS address{};
    address.Length = sizeof address;
    if (!io_.Control(device.handle, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, returned, error) ||
        returned < sizeof address) {
        Report(Narrow(device.path), "wnaspi32: " + Narrow(device.path) +
                                        " does not tell its SCSI address (Windows error " + std::to_string(error) +
                                        "); it is left out.");
        io_.Close(device.handle);
        return false;
    }
    // ASPI addresses a device by adapter, target and LUN; the program asks LUN 0 only.
    if (address.Lun != 0 || address.TargetId > 0xFE) {
        io_.Close(device.handle);
        return false;
    }
    device.address = address;

    IO_SCSI_CAPABILITIES capabilities{};
    if (io_.Control(device.handle, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &capabilities, sizeof capabilities,
                    returned, error) &&
        returned >= sizeof capabilities && capabilities.MaximumTransferLength > 0) {
        device.maxTransfer = capabilities.MaximumTransferLength;
        device.alignmentMask = static_cast<std::uint16_t>(capabilities.AlignmentMask);
    }
    return true;
}

// Any LUN other than 0 never matches, since only LUN 0 devices are kept. The first device with the
// adapter and target is returned.
const SptiAspi::Device* SptiAspi::Find(unsigned adapter, unsigned target, unsigned lun) const {
    if (lun != 0) return nullptr;
    for (const auto& device : devices_) {
        if (device.adapter == adapter && device.address.TargetId == target) return &device;
    }
    return nullptr;
}

// The adapter's limits are the strictest among its drives: the smallest transfer and the largest
// mask. For example, drives with 0x10000 and 0x20000 give 0x10000, and masks 1 and 3 give 3.
std::uint8_t SptiAspi::InquireAdapter(aspi::SRB_HAInquiry& request) {
    if (request.SRB_HaId >= adapters_.size()) {
        aspi::StoreStatus(&request, aspi::SS_INVALID_HA);
        return aspi::SS_INVALID_HA;
    }
    const unsigned adapter = request.SRB_HaId;
    std::uint32_t maxTransfer = kDefaultMaxTransfer;
    std::uint16_t alignmentMask = 0;
    for (const auto& device : devices_) {
        if (device.adapter != adapter) continue;
        maxTransfer = std::min(maxTransfer, device.maxTransfer);
        alignmentMask = std::max(alignmentMask, device.alignmentMask);
    }
    request.HA_Count = static_cast<std::uint8_t>(adapters_.size());
    request.HA_SCSI_ID = kAdapterScsiId;
    CopyName(request.HA_ManagerId, kManagerId);
    CopyName(request.HA_Identifier,
             "Port " + std::to_string(adapters_[adapter].first) + " path " + std::to_string(adapters_[adapter].second));
    std::memset(request.HA_Unique, 0, sizeof request.HA_Unique);
    // Bytes 0-1: buffer alignment mask, byte 2: no residual count, byte 3: targets, bytes
    // 4-7: longest transfer, little-endian.
    request.HA_Unique[0] = static_cast<std::uint8_t>(alignmentMask);
    request.HA_Unique[1] = static_cast<std::uint8_t>(alignmentMask >> 8);
    request.HA_Unique[3] = targetsPerAdapter_;
    // Writes maxTransfer a byte at a time from the low end. For example, 0x10000 gives bytes 00 00
    // 01 00.
    for (int i = 0; i < 4; ++i) request.HA_Unique[4 + i] = static_cast<std::uint8_t>(maxTransfer >> (8 * i));
    aspi::StoreStatus(&request, aspi::SS_COMP);
    return aspi::SS_COMP;
}

std::uint8_t SptiAspi::GetDeviceType(aspi::SRB_GDEVBlock& request) {
    std::uint8_t status = aspi::SS_COMP;
    if (request.SRB_HaId >= adapters_.size()) {
        status = aspi::SS_INVALID_HA;
    } else if (Find(request.SRB_HaId, request.SRB_Target, request.SRB_Lun) != nullptr) {
        request.SRB_DeviceType = aspi::DTYPE_CDROM;  // every \\.\CdRomN is a CD/DVD device
    } else {
        status = aspi::SS_NO_DEVICE;
    }
    aspi::StoreStatus(&request, status);
    return status;
}

// The request shows SS_PENDING while it runs. It is then checked in order for adapter, device and
// RequestProblem, and only a request that passes all three is sent.
std::uint8_t SptiAspi::ExecuteScsiCommand(aspi::SRB_ExecSCSICmd& request) {
    aspi::StoreStatus(&request, aspi::SS_PENDING);

    ScsiOutcome outcome;
    if (request.SRB_HaId >= adapters_.size()) {
        outcome.status = aspi::SS_INVALID_HA;
    } else if (const Device* device = Find(request.SRB_HaId, request.SRB_Target, request.SRB_Lun); !device) {
        outcome.status = aspi::SS_NO_DEVICE;
    } else if (const auto problem = RequestProblem(request, device->maxTransfer)) {
        outcome.status = aspi::SS_ERR;
        // The key is the path plus the problem, so the same refusal is reported once for each
        // drive.
        Report(Narrow(device->path) + *problem, "wnaspi32: refused to send command " + CdbText(request) + " to " +
                                                    Narrow(device->path) + ": " + *problem + ".");
    } else {
        outcome = RunPassThrough(io_, device->handle, device->address, request, buffer_);
        if (!outcome.problem.empty()) {
            Report(Narrow(device->path) + outcome.problem, "wnaspi32: command " + CdbText(request) + " to " +
                                                               Narrow(device->path) + " failed: " + outcome.problem +
                                                               ".");
        }
    }

    // Adapter and target statuses are written even for refused requests, from the outcome's
    // initial values.
    request.SRB_HaStat = outcome.adapterStatus;
    request.SRB_TargStat = outcome.targetStatus;
    // A failed request leaves its own sense data (zero when it brought none), never the sense
    // of an earlier command; a successful one leaves the sense area as it was.
    if (outcome.status != aspi::SS_COMP) {
        // At most the caller's SRB_SenseLen bytes are copied, and never more than the fixed sense
        // length.
        const std::size_t length = std::min<std::size_t>(request.SRB_SenseLen, aspi_common::kFixedSenseLength);
        std::copy_n(outcome.sense.begin(), length, request.SenseArea);
    }
    aspi::StoreStatus(&request, outcome.status);
    return outcome.status;
}

std::uint8_t SptiAspi::AbortRequest(aspi::SRB_Abort& request) {
    // Requests complete before SendASPI32Command returns: there is never one to abort.
    const std::uint8_t status = request.SRB_HaId < adapters_.size() ? aspi::SS_COMP : aspi::SS_INVALID_HA;
    aspi::StoreStatus(&request, status);
    return status;
}

void SptiAspi::Report(const std::string& key, const std::string& line) {
    // The line is written only when the key is new to the set.
    if (reported_.insert(key).second) diagnostics_ << line << "\n";
}

}  // namespace sptiaspi
