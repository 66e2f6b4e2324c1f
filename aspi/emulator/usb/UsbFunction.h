// One emulated drive as a USB mass-storage function over FunctionFS: a control thread answers
// ep0 (Get Max LUN, Bulk-Only Mass Storage Reset, the function's events) and a bulk thread
// carries command, data and status between the host and the CommandRunner. The drive leaves
// the bus by unbinding its gadget from the USB device controller, and comes back by binding it
// again.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "usb/CommandRunner.h"
#include "usb/ReceivedLog.h"

namespace usbdrive {

struct UsbPort {
    std::string name;                   // how the logs name the drive, "adapter:target"
    std::filesystem::path functionFs;   // where the function's FunctionFS is mounted
    std::filesystem::path gadget;       // the configfs gadget; its UDC file binds it
    std::string controller;             // the USB device controller, such as dummy_udc.0
};

class UsbFunction {
public:
    UsbFunction(CommandRunner& runner, UsbPort port, ReceivedLog& log);
    ~UsbFunction();
    UsbFunction(const UsbFunction&) = delete;
    UsbFunction& operator=(const UsbFunction&) = delete;

    // Writes the descriptors and strings, opens the endpoints and starts both threads. Throws
    // std::runtime_error naming the file that failed.
    void Start();
    // Binds the gadget to its controller: the host sees the drive plugged in. Returns once the
    // host has configured it (or after a few seconds), so that drives connected one after the
    // other get their SCSI hosts in that order.
    void Connect();
    // Unbinds it: the host sees the drive unplugged.
    void Disconnect();

private:
    void ControlLoop();
    void BulkLoop();
    void AnswerSetup(const std::uint8_t* setup);
    bool ReadFully(int fd, std::uint8_t* data, std::size_t length);
    bool WriteFully(int fd, const std::uint8_t* data, std::size_t length);
    void LeaveBus(bool comeBack);

    CommandRunner& runner_;
    UsbPort port_;
    ReceivedLog& log_;
    int control_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::mutex mutex_;
    std::condition_variable enabledChanged_;
    bool enabled_ = false;
    std::thread controlThread_;
    std::thread bulkThread_;
};

}  // namespace usbdrive
