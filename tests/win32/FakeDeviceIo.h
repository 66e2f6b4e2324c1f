// Devices for the pass-through layer's tests: \\.\CdRomN paths that open or fail, their SCSI
// addresses and capabilities, a responder that plays the drive for each pass-through request
// while recording what the layer sent, and drive letters with the disc's file system on them.
#pragma once

#include <windows.h>
#include <ntddscsi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "DriveClaim.h"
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
    // The class driver's exclusive access lock: the error a lock request meets, and who holds
    // it then as the driver reports it (empty: the query finds it unlocked).
    DWORD exclusiveError = ERROR_SUCCESS;
    std::string heldBy;
};

// A drive letter: the device it leads to, and the file system of the disc in it.
struct FakeVolume {
    std::wstring target;               // \Device\CdRom0
    DWORD openError = ERROR_SUCCESS;   // opening \\.\X: fails with it
    DWORD lockError = ERROR_SUCCESS;   // FSCTL_LOCK_VOLUME fails with it
};

// A device control request other than a pass-through one, as it reached a handle.
struct ControlRequest {
    HANDLE handle;
    DWORD code;
    // IOCTL_CDROM_EXCLUSIVE_ACCESS: the request type and, for a lock, the caller's name.
    sptiaspi::ExclusiveRequest exclusive = sptiaspi::ExclusiveRequest::QueryState;
    std::string callerName;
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
    std::map<wchar_t, FakeVolume> volumes;  // by letter
    std::vector<SentRequest> sent;
    std::vector<ControlRequest> controls;
    std::vector<HANDLE> closed;

    HANDLE Open(const std::wstring& path, DWORD& error) override {
        if (path.size() == 6 && path.rfind(L"\\\\.\\", 0) == 0 && path[5] == L':') return OpenVolume(path[4], error);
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
        returned = 0;
        error = ERROR_SUCCESS;
        if (IsVolume(device)) return VolumeControl(device, code, error);
        FakeDrive& drive = drives.at(NumberOf(device));
        if (code == sptiaspi::kIoctlCdromExclusiveAccess) return ExclusiveAccess(device, drive, in, inSize, out, outSize, returned, error);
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

    std::wstring DosDeviceTarget(const std::wstring& name) override {
        const auto found = name.size() == 2 && name[1] == L':' ? volumes.find(name[0]) : volumes.end();
        return found == volumes.end() ? std::wstring() : found->second.target;
    }

    static HANDLE HandleOf(unsigned number) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x100 + number)); }
    static unsigned NumberOf(HANDLE handle) {
        return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle) - 0x100);
    }
    static HANDLE VolumeHandleOf(wchar_t letter) {
        return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x1000 + letter));
    }

    // The codes that reached `handle`, in order.
    std::vector<DWORD> CodesTo(HANDLE handle) const {
        std::vector<DWORD> codes;
        for (const auto& request : controls) {
            if (request.handle == handle) codes.push_back(request.code);
        }
        return codes;
    }

private:
    static bool IsVolume(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle) >= 0x1000; }

    HANDLE OpenVolume(wchar_t letter, DWORD& error) {
        const auto found = volumes.find(letter);
        error = found == volumes.end() ? ERROR_FILE_NOT_FOUND : found->second.openError;
        return error == ERROR_SUCCESS ? VolumeHandleOf(letter) : INVALID_HANDLE_VALUE;
    }

    bool VolumeControl(HANDLE handle, DWORD code, DWORD& error) {
        controls.push_back({handle, code, sptiaspi::ExclusiveRequest::QueryState, {}});
        const FakeVolume& volume = volumes.at(static_cast<wchar_t>(reinterpret_cast<std::uintptr_t>(handle) - 0x1000));
        if (code == FSCTL_LOCK_VOLUME) error = volume.lockError;
        return error == ERROR_SUCCESS;
    }

    bool ExclusiveAccess(HANDLE handle, const FakeDrive& drive, void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD& returned, DWORD& error) {
        ControlRequest request{handle, sptiaspi::kIoctlCdromExclusiveAccess,
                               static_cast<const sptiaspi::CdromExclusiveAccess*>(in)->request, {}};
        if (request.exclusive == sptiaspi::ExclusiveRequest::LockDevice) {
            EXPECT_EQ(inSize, sizeof(sptiaspi::CdromExclusiveLock));
            const auto& lock = *static_cast<const sptiaspi::CdromExclusiveLock*>(in);
            request.callerName.assign(lock.callerName, strnlen(lock.callerName, sizeof lock.callerName));
        }
        controls.push_back(request);
        if (request.exclusive == sptiaspi::ExclusiveRequest::QueryState) {
            if (outSize < sizeof(sptiaspi::CdromExclusiveLockState)) {
                error = ERROR_INSUFFICIENT_BUFFER;
                return false;
            }
            auto& state = *static_cast<sptiaspi::CdromExclusiveLockState*>(out);
            state = {};
            state.locked = !drive.heldBy.empty();
            std::copy_n(drive.heldBy.begin(), std::min(drive.heldBy.size(), sizeof state.callerName), state.callerName);
            returned = sizeof state;
            return true;
        }
        if (request.exclusive == sptiaspi::ExclusiveRequest::LockDevice) error = drive.exclusiveError;
        return error == ERROR_SUCCESS;
    }
};

}  // namespace spti_test
