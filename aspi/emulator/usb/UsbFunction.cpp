/*
 * Drives one FunctionFS function: Start writes the descriptors and strings to ep0, only then opens
 * ep1 and ep2, and starts a control thread and a bulk thread that loop for the life of the
 * process. The control thread reads ep0 events, answers class requests, and records enable and
 * disable in enabled_ under mutex_, which Connect waits on after writing the controller into the
 * gadget's UDC file. The bulk thread reads each command wrapper and any data-out stage, runs the
 * command on the CommandRunner and writes data and status on ep1, while the control thread may
 * call AbortPending on the same runner to end a pending command.
 */
#include "usb/UsbFunction.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "usb/FunctionDescriptors.h"
#include "platform/SystemWords.h"

namespace usbdrive {

namespace {

// bmRequestType of a class request to the interface, device-to-host; 0x21 below is the
// host-to-device form.
constexpr std::uint8_t kClassInterfaceIn = 0xA1;
constexpr std::uint8_t kClassInterfaceOut = 0x21;
// Bulk-Only class requests: Get Max LUN and Bulk-Only Mass Storage Reset.
constexpr std::uint8_t kGetMaxLun = 0xFE;
constexpr std::uint8_t kBulkOnlyReset = 0xFF;
// One high-speed bulk packet, enough for a command wrapper read from ep2.
constexpr std::size_t kMaxPacket = 512;
// How long a drive that leaves the bus at its restart stays away.
constexpr auto kRestartTime = std::chrono::milliseconds(1500);
// Longest time Connect waits for the host to enable the function; kStorageDriverTime is the extra
// pause after it does.
constexpr auto kConfigureTime = std::chrono::seconds(5);
constexpr auto kStorageDriverTime = std::chrono::milliseconds(300);

// O_CLOEXEC keeps the endpoint out of any child process; failure throws with the path and the
// system's error words.
int OpenOrThrow(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(path.string() + ": " + platform::SystemWords(errno));
    return fd;
}

void WriteOrThrow(int fd, const std::vector<std::uint8_t>& bytes, const std::filesystem::path& path) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A partial write throws just like a failed one, with "short write" in place of the errno
    // text.
    if (written != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error(path.string() + ": " + (written < 0 ? platform::SystemWords(errno) : std::string("short write")));
    }
}

// Setup requests are answered before this is reached, so only lifecycle events get a name here.
const char* EventName(std::uint8_t type) {
    switch (type) {
        case FUNCTIONFS_BIND: return "bind";
        case FUNCTIONFS_UNBIND: return "unbind";
        case FUNCTIONFS_ENABLE: return "enable";
        case FUNCTIONFS_DISABLE: return "disable";
        case FUNCTIONFS_SUSPEND: return "suspend";
        case FUNCTIONFS_RESUME: return "resume";
        default: return "unknown event";
    }
}

}  // namespace

UsbFunction::UsbFunction(CommandRunner& runner, UsbPort port, ReceivedLog& log)
    : runner_(runner), port_(std::move(port)), log_(log) {}

UsbFunction::~UsbFunction() {
    // The threads block in reads on the endpoints; the process ends with them.
    if (controlThread_.joinable()) controlThread_.detach();
    if (bulkThread_.joinable()) bulkThread_.detach();
}

void UsbFunction::Start() {
    // ep1 and ep2 are opened only after both blobs are on ep0.
    const auto ep0 = port_.functionFs / "ep0";
    control_ = OpenOrThrow(ep0);
    WriteOrThrow(control_, MassStorageDescriptors(), ep0);
    WriteOrThrow(control_, FunctionStrings("Mavrek emulated drive " + port_.name), ep0);
    in_ = OpenOrThrow(port_.functionFs / "ep1");
    out_ = OpenOrThrow(port_.functionFs / "ep2");
    // Both threads capture this and loop forever; the destructor detaches them.
    controlThread_ = std::thread([this] { ControlLoop(); });
    bulkThread_ = std::thread([this] { BulkLoop(); });
}

void UsbFunction::Connect() {
    // Writing the controller name to UDC binds the gadget; a failed stream after the flush means
    // the bind was refused.
    std::ofstream udc(port_.gadget / "UDC");
    udc << port_.controller << "\n";
    udc.flush();
    if (!udc) throw std::runtime_error((port_.gadget / "UDC").string() + ": cannot bind " + port_.controller);
    std::unique_lock lock(mutex_);
    // The predicate covers an enable that arrived before the wait; on timeout Connect returns at
    // once, without the storage-driver pause.
    if (enabledChanged_.wait_for(lock, kConfigureTime, [this] { return enabled_; })) {
        // The host binds its storage driver right after configuring the device.
        lock.unlock();
        std::this_thread::sleep_for(kStorageDriverTime);
    }
}

void UsbFunction::Disconnect() {
    std::ofstream udc(port_.gadget / "UDC");
    // Writing an empty line unbinds the gadget; nothing is checked or thrown here.
    udc << "\n";
}

void UsbFunction::ControlLoop() {
    usb_functionfs_event events[4];
    for (;;) {
        // Up to four events per read; a failed read other than an interrupt backs off 10 ms and
        // retries, so the thread never exits.
        const ssize_t got = ::read(control_, events, sizeof events);
        if (got < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // A partial trailing event in the read is dropped by the integer division.
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
            const auto& event = events[i];
            if (event.type == FUNCTIONFS_SETUP) {
                AnswerSetup(reinterpret_cast<const std::uint8_t*>(&event.u.setup));
                continue;
            }
            log_.Event(port_.name, EventName(event.type));
            if (event.type == FUNCTIONFS_ENABLE || event.type == FUNCTIONFS_DISABLE) {
                std::lock_guard lock(mutex_);
                // Connect waits on this flag through enabledChanged_.
                enabled_ = event.type == FUNCTIONFS_ENABLE;
                enabledChanged_.notify_all();
            }
            // The host is gone: a command it waits for will never be collected.
            if (event.type == FUNCTIONFS_DISABLE || event.type == FUNCTIONFS_UNBIND) runner_.AbortPending();
        }
    }
}

void UsbFunction::AnswerSetup(const std::uint8_t* setup) {
    // The setup packet is laid out as struct usb_ctrlrequest: byte 0 is bmRequestType, byte 1
    // bRequest.
    const std::uint8_t requestType = setup[0];
    const std::uint8_t request = setup[1];
    std::uint8_t byte = 0;
    if (requestType == kClassInterfaceIn && request == kGetMaxLun) {
        // One data byte holding 0, the highest LUN index, so the host addresses only LUN 0, which
        // is the only LUN CommandRunner accepts.
        [[maybe_unused]] const ssize_t written = ::write(control_, &byte, 1);  // one logical unit: 0
        return;
    }
    if (requestType == kClassInterfaceOut && request == kBulkOnlyReset) {
        log_.Event(port_.name, "bulk-only reset");
        // Ends any command the bulk thread is blocked on so it can return to reading wrappers.
        runner_.AbortPending();
        // A zero-length read on ep0 completes the status stage of this request, which has no data
        // stage.
        [[maybe_unused]] const ssize_t read = ::read(control_, &byte, 0);  // acknowledged
        return;
    }
    // Anything else is stalled: ep0 I/O against the request's direction.
    log_.Event(port_.name, "stalled control request " + std::to_string(requestType) + "/" + std::to_string(request));
    if ((requestType & USB_DIR_IN) != 0) {
        [[maybe_unused]] const ssize_t read = ::read(control_, &byte, 0);
    } else {
        [[maybe_unused]] const ssize_t written = ::write(control_, &byte, 0);
    }
}

// Loops over short reads and retries on EINTR; end of file or any other error returns false,
// possibly with part of the buffer filled.
bool UsbFunction::ReadFully(int fd, std::uint8_t* data, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, data + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool UsbFunction::WriteFully(int fd, const std::uint8_t* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::write(fd, data + sent, length - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void UsbFunction::BulkLoop() {
    std::vector<std::uint8_t> packet(kMaxPacket);
    std::vector<std::uint8_t> dataOut;
    for (;;) {
        // Blocks until the function is enabled and the host sends a command; fails while the
        // drive is off the bus.
        const ssize_t got = ::read(out_, packet.data(), packet.size());
        if (got < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The wrapper must arrive in one read; anything ParseCommandWrapper rejects is logged and
        // skipped, with no status sent.
        const auto command = ParseCommandWrapper(std::span(packet.data(), static_cast<std::size_t>(got)));
        if (!command) {
            log_.Event(port_.name, "not a command wrapper (" + std::to_string(got) + " bytes)");
            continue;
        }
        dataOut.resize(0);
        if (!command->dataIn && command->dataLength > 0) {
            // The whole data-out stage, sized by the wrapper's length, is read before the command
            // runs.
            dataOut.resize(command->dataLength);
            if (!ReadFully(out_, dataOut.data(), dataOut.size())) {
                log_.Event(port_.name, "data stage broken off");
                continue;
            }
        }
        const CommandOutcome outcome = runner_.Run(*command, dataOut);
        // Logged before the status check, so a command ended by a reset still gets its line, with
        // a null csw.
        log_.Command(port_.name, *command, outcome);
        if (!outcome.status) continue;  // the host reset the transport and expects nothing
        // An empty reply skips straight to the status wrapper.
        if (command->dataIn && !outcome.dataIn.empty() && !WriteFully(in_, outcome.dataIn.data(), outcome.dataIn.size())) {
            log_.Event(port_.name, "data stage broken off");
            continue;
        }
        const auto status = MakeStatusWrapper(command->tag, outcome.residue, *outcome.status);
        if (!WriteFully(in_, status.data(), status.size())) {
            log_.Event(port_.name, "status stage broken off");
            continue;
        }
        if (outcome.leftBus) {
            // A drive the emulator dropped comes back only if the emulator still lists it present;
            // either way its status has already gone out.
            LeaveBus(runner_.Present());
        } else if (outcome.restarted && outcome.status == CommandStatus::Passed && runner_.Spec().leavesBusOnRestart) {
            LeaveBus(true);
        }
    }
}

// Runs on the bulk thread, so ep2 is not read until it returns: 1.5 s away plus up to 5 s waiting
// for the host to enable the function again.
void UsbFunction::LeaveBus(bool comeBack) {
    log_.Event(port_.name, "leaves the bus");
    Disconnect();
    if (!comeBack) return;
    std::this_thread::sleep_for(kRestartTime);
    log_.Event(port_.name, "comes back");
    try {
        Connect();
    } catch (const std::exception& error) {
        log_.Event(port_.name, error.what());
    }
}

}  // namespace usbdrive
