/*
 * Opens an sg device for commands and negotiates the longest transfer through the sg
 * reserved-buffer ioctls. It also turns a failed open into a message with advice for the user.
 * OpenForCommands returns a descriptor or -errno, and DescribeOpenFailure takes that error as a
 * positive errno.
 */
#include "DeviceAccess.h"
#include "platform/SystemWords.h"

#include <fcntl.h>
#include <scsi/sg.h>

#include <cerrno>
#include <cstring>

namespace sgaspi {

int OpenForCommands(SystemCalls& system, const SgDevice& device) {
    return system.Open(device.node, O_RDWR | O_NONBLOCK);
}

std::uint32_t AcceptedTransferLength(SystemCalls& system, int fd) {
    int requested = static_cast<int>(kRequestedTransferSize);
    // The result of the set request is not checked; the size read back below is what counts.
    system.Ioctl(fd, SG_SET_RESERVED_SIZE, &requested);  // a refusal leaves the old size
    int granted = 0;
    // A failed query or a size of zero or less falls back to kSgDefaultReservedSize (32768), so
    // the caller never gets a length of 0.
    if (system.Ioctl(fd, SG_GET_RESERVED_SIZE, &granted) != 0 || granted <= 0) return kSgDefaultReservedSize;
    return static_cast<std::uint32_t>(granted);
}

std::string DescribeOpenFailure(SystemCalls& system, const SgDevice& device, int error) {
    const std::string prefix = "wnaspi32: cannot open " + device.Describe() + " for reading and writing: ";
    switch (error) {
        case EACCES:
        case EPERM: {
            std::string advice = prefix + "permission denied. Sending commands to the drive needs read-write access to " +
                                 device.node + "; ";
            // The group is named only when the system resolves it to a name; otherwise the advice
            // stays general.
            if (const auto group = system.OwningGroup(device.node)) {
                advice += "it belongs to the group '" + *group +
                          "': add your user to that group (then log in again), or run the program as root.";
            } else {
                advice += "give your user read-write access to it, or run the program as root.";
            }
            return advice;
        }
        case ENOENT:
            return prefix + "the device node does not exist although the kernel lists " + device.name +
                   " (is udev or devtmpfs running?).";
        case EBUSY:
            return prefix + "another program holds it exclusively; close that program and start again.";
        case ENODEV:
        case ENXIO:
            return prefix + "the device has gone away.";
        default:
            // Any other errno is given in the system's own words.
            return prefix + platform::SystemWords(error) + ".";
    }
}

}  // namespace sgaspi
