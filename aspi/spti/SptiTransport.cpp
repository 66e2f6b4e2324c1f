/*
 * Implements the transport over the devices \\.\CdRom0 to \\.\CdRom31. ListDrives opens the
 * devices and describes them as drives and adapters in a TransportBus. Execute, Present and Claim
 * then take a drive by its index. That index is the same in devices_ and in bus.drives because
 * both are filled in the same order. Claim takes a drive for update through DriveClaim and gives
 * it back. The destructor gives back each device through its handle before closing that handle.
 */
#include "SptiTransport.h"

#include <algorithm>
#include <utility>

namespace sptiaspi {

namespace {

constexpr char kManagerId[] = "Mavrek SPTI";

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }  // ASCII paths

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

SptiTransport::~SptiTransport() {
    for (auto& device : devices_) {
        // GiveBack needs the open handle, so it must run before Close.
        GiveBack(io_, device.handle, device.held);
        io_.Close(device.handle);
    }
}

// at() throws std::out_of_range for an index outside the list. A release always gives back and
// clears the claim. Claiming an already claimed drive does nothing. A refusal leaves the drive
// unclaimed and returns the reason. Notes go to diagnostics only when the claim succeeds.
base::Result<base::Done> SptiTransport::Claim(std::size_t drive, bool claim) {
    Device& device = devices_.at(drive);
    if (!claim) {
        GiveBack(io_, device.handle, device.held);
        device.claimed = false;
        return base::Passed();
    }
    if (device.claimed) return base::Passed();
    ClaimAttempt attempt = TakeForUpdate(io_, device.handle, device.number, Narrow(device.path));
    if (attempt.refused) return base::Result<base::Done>::Refuse(*attempt.refused);
    for (const auto& note : attempt.notes) diagnostics_ << note << "\n";
    device.claimed = true;
    device.held = attempt.held;
    return base::Passed();
}

// Devices that are missing are left out silently. Any other open failure becomes a line in
// bus.unopened.
aspi_common::TransportBus SptiTransport::ListDrives() {
    aspi_common::TransportBus bus;
    bus.managerId = kManagerId;
    for (unsigned number = 0; number < kCdRomNumbers; ++number) {
        Device device;
        std::string why;
        if (OpenDevice(number, device, why)) {
            devices_.push_back(std::move(device));
        } else if (!why.empty()) {
            bus.unopened.push_back(std::move(why));
        }
    }
    // Adapters are the (port, path) pairs that carry a drive, in ascending order.
    std::vector<std::pair<UCHAR, UCHAR>> adapters;
    for (const auto& device : devices_) adapters.emplace_back(device.address.PortNumber, device.address.PathId);
    // Sorting and removing duplicates number the adapters. For example, drives at (1,0), (0,0) and
    // (1,0) give adapters 0 and 1, and the drives get adapters 1, 0 and 1.
    std::sort(adapters.begin(), adapters.end());
    adapters.erase(std::unique(adapters.begin(), adapters.end()), adapters.end());
    unsigned highestTarget = 0;
    for (const auto& device : devices_) {
        const auto place = std::find(adapters.begin(), adapters.end(),
                                     std::make_pair(device.address.PortNumber, device.address.PathId));
        aspi_common::TransportDrive drive;
        drive.adapter = static_cast<unsigned>(place - adapters.begin());
        drive.target = device.address.TargetId;
        drive.type = aspi::DTYPE_CDROM;  // every \\.\CdRomN is a CD/DVD device
        drive.maxTransfer = device.maxTransfer;
        drive.alignmentMask = device.alignmentMask;
        drive.name = Narrow(device.path);
        bus.drives.push_back(std::move(drive));
        highestTarget = std::max<unsigned>(highestTarget, device.address.TargetId);
    }
    // The program keeps one target count for all adapters, from the last adapter that answers
    // its inquiry; every adapter therefore reports the count that reaches every device.
    for (const auto& [port, path] : adapters) {
        // Each adapter gets the same target count, the highest TargetId plus one. For example,
        // targets 0 and 3 give 4.
        bus.adapters.push_back({"Port " + std::to_string(port) + " path " + std::to_string(path),
                                static_cast<std::uint8_t>(highestTarget + 1)});
    }
    return bus;
}

// `why` is set only for failures worth telling. A device with a nonzero LUN or a target above 0xFE
// is dropped without a reason.
bool SptiTransport::OpenDevice(unsigned number, Device& device, std::string& why) {
    device.path = L"\\\\.\\CdRom" + std::to_wstring(number);
    device.number = number;
    DWORD error = ERROR_SUCCESS;
    device.handle = io_.Open(device.path, error);
    if (device.handle == INVALID_HANDLE_VALUE) {
        // No drive with that number: nothing to say.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) why = OpenFailure(device.path, error);
        return false;
    }
    DWORD returned = 0;
    SCSI_ADDRESS address{};
    address.Length = sizeof address;
    if (!io_.Control(device.handle, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, returned, error) ||
        returned < sizeof address) {
        why = "wnaspi32: " + Narrow(device.path) + " does not tell its SCSI address (Windows error " +
              std::to_string(error) + "); it is left out.";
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

aspi_common::TransportResult SptiTransport::Execute(std::size_t drive, const aspi_common::TransportCommand& command) {
    Device& device = devices_.at(drive);
    aspi_common::TransportResult result = RunPassThrough(io_, device.handle, device.address, command, buffer_);
    // Once set, Present returns false for this drive.
    if (result.end == aspi_common::TransportEnd::Gone) device.gone = true;  // later requests fail at once
    return result;
}

}  // namespace sptiaspi
