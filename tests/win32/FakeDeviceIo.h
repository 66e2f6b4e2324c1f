// Devices for the pass-through layer's tests: \\.\CdRomN paths that open or fail, their SCSI
// addresses and capabilities, and a responder that plays the drive for each pass-through
// request while recording what the layer sent.
#pragma once

#include <windows.h>
#include <ntddscsi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "PassThrough.h"

namespace spti_test {

struct FakeDrive {
    DWORD openError = ERROR_SUCCESS;  // non-zero: opening fails with it
    SCSI_ADDRESS address{sizeof(SCSI_ADDRESS), 0, 0, 0, 0};
    ULONG maxTransfer = 65536;
    ULONG alignmentMask = 0;
    // Plays the drive: sees the block as sent (data already in DataBuffer for data-out),
    // fills in what the drive answers; a non-zero return is DeviceIoControl's error.
    std::function<DWORD(sptiaspi::PassThroughBlock&)> respond = [](sptiaspi::PassThroughBlock&) -> DWORD {
        return ERROR_SUCCESS;
    };
};

// What one pass-through request carried when it reached the device.
struct SentRequest {
    HANDLE handle;
    SCSI_PASS_THROUGH_DIRECT header;
    std::vector<std::uint8_t> dataOut;
};

class FakeDeviceIo final : public sptiaspi::DeviceIo {
public:
    std::map<unsigned, FakeDrive> drives;  // by CdRom number
    std::vector<SentRequest> sent;
    std::vector<HANDLE> closed;

    HANDLE Open(const std::wstring& path, DWORD& error) override {
        const std::wstring prefix = L"\\\\.\\CdRom";
        if (path.rfind(prefix, 0) != 0) {
            error = ERROR_FILE_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        const unsigned number = static_cast<unsigned>(std::stoul(path.substr(prefix.size())));
        const auto found = drives.find(number);
        if (found == drives.end() || found->second.openError != ERROR_SUCCESS) {
            error = found == drives.end() ? ERROR_FILE_NOT_FOUND : found->second.openError;
            return INVALID_HANDLE_VALUE;
        }
        error = ERROR_SUCCESS;
        return HandleOf(number);
    }

    bool Control(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned,
                 DWORD& error) override {
        FakeDrive& drive = drives.at(NumberOf(device));
        returned = 0;
        error = ERROR_SUCCESS;
        if (code == IOCTL_SCSI_GET_ADDRESS && outSize >= sizeof(SCSI_ADDRESS)) {
            *static_cast<SCSI_ADDRESS*>(out) = drive.address;
            returned = sizeof(SCSI_ADDRESS);
            return true;
        }
        if (code == IOCTL_SCSI_GET_CAPABILITIES && outSize >= sizeof(IO_SCSI_CAPABILITIES)) {
            IO_SCSI_CAPABILITIES capabilities{};
            capabilities.Length = sizeof capabilities;
            capabilities.MaximumTransferLength = drive.maxTransfer;
            capabilities.AlignmentMask = drive.alignmentMask;
            *static_cast<IO_SCSI_CAPABILITIES*>(out) = capabilities;
            returned = sizeof capabilities;
            return true;
        }
        if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT && in == out && inSize == sizeof(sptiaspi::PassThroughBlock)) {
            auto& block = *static_cast<sptiaspi::PassThroughBlock*>(in);
            SentRequest request{device, block.header, {}};
            if (block.header.DataIn == SCSI_IOCTL_DATA_OUT && block.header.DataBuffer != nullptr) {
                const auto* data = static_cast<const std::uint8_t*>(block.header.DataBuffer);
                request.dataOut.assign(data, data + block.header.DataTransferLength);
            }
            sent.push_back(std::move(request));
            error = drive.respond(block);
            returned = error == ERROR_SUCCESS ? sizeof block : 0;
            return error == ERROR_SUCCESS;
        }
        error = ERROR_INVALID_FUNCTION;
        return false;
    }

    void Close(HANDLE device) override { closed.push_back(device); }

    static HANDLE HandleOf(unsigned number) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x100 + number)); }
    static unsigned NumberOf(HANDLE handle) {
        return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle) - 0x100);
    }
};

}  // namespace spti_test
