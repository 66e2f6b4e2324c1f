#include "SgTransport.h"

#include <algorithm>
#include <sstream>

#include "DeviceAccess.h"
#include "DriveClaim.h"
#include "ScsiCommand.h"

namespace sgaspi {

namespace {

constexpr char kManagerId[] = "Mavrek SG_IO";

// Devices the program flashes (and those whose type sysfs did not tell) are worth an
// explanation when they cannot be opened; disks and the like normally belong to root alone.
bool WorthReporting(const SgDevice& device) {
    return device.type == aspi::DTYPE_CDROM || device.type == 0x04 /* WORM */ || device.type == 0x1F;
}

}  // namespace

SgTransport::SgTransport(SystemCalls& system, std::ostream& diagnostics) : system_(system), diagnostics_(diagnostics) {}

SgTransport::~SgTransport() {
    for (auto& device : devices_) {
        Release(device);
        system_.Close(device.fd);
    }
}

base::Result<base::Done> SgTransport::Claim(std::size_t drive, bool claim) {
    Device& device = devices_.at(drive);
    if (!claim) {
        Release(device);
        return base::Passed();
    }
    if (device.claimed) return base::Passed();
    const BlockClaim taken = TakeExclusively(system_, device.sg);
    if (taken.refused) return base::Result<base::Done>::Refuse(*taken.refused);
    if (taken.node.empty()) {
        diagnostics_ << "wnaspi32: " << device.sg.Describe()
                     << " has no block device (is the sr driver loaded?), so it is not taken for the update alone; "
                        "keep other programs away from it until the update ends.\n";
    }
    device.claimed = true;
    device.blockFd = taken.fd;
    return base::Passed();
}

void SgTransport::Release(Device& device) {
    if (device.blockFd >= 0) system_.Close(device.blockFd);
    device.blockFd = -1;
    device.claimed = false;
}

void SgTransport::ClaimAgain(Device& device) {
    if (!device.claimed) return;
    const bool hadBlockDevice = device.blockFd >= 0;
    Release(device);
    BlockClaim taken = TakeExclusively(system_, device.sg);
    // The sr driver may bind the returning device a moment after sg has it.
    for (const auto deadline = system_.Now() + kBlockDeviceBound; hadBlockDevice && taken.node.empty() &&
                                                                  system_.Now() < deadline;) {
        system_.Sleep(kComeBackPoll);
        taken = TakeExclusively(system_, device.sg);
    }
    // The update is under way: a drive that cannot be taken again is not stopped, but the
    // user hears of it.
    if (taken.refused) {
        diagnostics_ << "wnaspi32: " << device.sg.Describe() << " came back, but " << taken.node
                     << " could not be taken for the update alone again: " << *taken.refused << ".\n";
    } else if (hadBlockDevice && taken.node.empty()) {
        diagnostics_ << "wnaspi32: " << device.sg.Describe()
                     << " came back without a block device, so it is no longer taken for the update alone.\n";
    }
    device.claimed = true;
    device.blockFd = taken.fd;
}

aspi_common::TransportBus SgTransport::ListDrives() {
    const SgInventory inventory = DiscoverSgDevices(system_, diagnostics_);
    aspi_common::TransportBus bus;
    bus.managerId = kManagerId;
    unsigned highestTarget = 0;
    for (const auto& sg : inventory.devices) {
        const auto host = std::find(inventory.hosts.begin(), inventory.hosts.end(), sg.address.host);
        // ASPI addresses a device by adapter, target and LUN; we answer for LUN 0 on channel 0.
        if (host == inventory.hosts.end() || sg.address.channel != 0 || sg.address.lun != 0) continue;
        if (sg.address.target > kMaxTargetId) {
            bus.unopened.push_back("wnaspi32: " + sg.Describe() + " has a target id above " +
                                   std::to_string(kMaxTargetId) + " and cannot be reached; it is left out.");
            continue;
        }
        const int fd = OpenForCommands(system_, sg);
        if (fd < 0) {
            if (WorthReporting(sg)) bus.unopened.push_back(DescribeOpenFailure(system_, sg, -fd));
            continue;
        }
        aspi_common::TransportDrive drive;
        drive.adapter = static_cast<unsigned>(host - inventory.hosts.begin());
        drive.target = sg.address.target;
        drive.type = sg.type;
        drive.maxTransfer = AcceptedTransferLength(system_, fd);
        drive.name = sg.Describe();
        bus.drives.push_back(std::move(drive));
        devices_.push_back(Device{sg, fd});
        highestTarget = std::max(highestTarget, sg.address.target);
    }
    // The program keeps one target count for all adapters, from the last adapter that answers
    // its inquiry; every adapter therefore reports the count that reaches every device.
    for (const unsigned host : inventory.hosts) {
        bus.adapters.push_back({"Linux host " + std::to_string(host), static_cast<std::uint8_t>(highestTarget + 1)});
    }
    return bus;
}

aspi_common::TransportResult SgTransport::Execute(std::size_t drive, const aspi_common::TransportCommand& command) {
    Device& device = devices_.at(drive);
    aspi_common::TransportResult result = RunScsiCommand(system_, device.fd, command);
    // The command never reached a device that has left the bus; where it comes back, it is
    // sent again there.
    if (result.end == aspi_common::TransportEnd::Gone) {
        if (FollowReturningDevice(device)) {
            result = RunScsiCommand(system_, device.fd, command);
        } else {
            device.gone = true;  // later requests to it fail at once
        }
    }
    return result;
}

bool SgTransport::FollowReturningDevice(Device& device) {
    // Without a place there is no telling which device that comes is this one.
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
            diagnostics_ << "wnaspi32: " << was << " left the bus and came back as " << sg.Describe()
                         << "; its requests go there now.\n";
            ClaimAgain(device);
            return true;
        }
    }
    return false;
}

}  // namespace sgaspi
