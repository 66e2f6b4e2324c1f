// The system calls the pass-through layer makes: opening a device, a device control request,
// closing, and where a drive letter leads. The library uses the real ones; the tests play devices through the same seam.
#pragma once

#include <windows.h>

#include <string>

namespace sptiaspi {

class DeviceIo {
public:
    virtual ~DeviceIo() = default;
    // CreateFileW of a device (\\.\CdRom0) or a volume (\\.\D:): read-write, shared with
    // other readers and writers, existing device only. INVALID_HANDLE_VALUE and the error code
    // on failure.
    virtual HANDLE Open(const std::wstring& path, DWORD& error) = 0;
    // DeviceIoControl without overlap; false and the error code on failure.
    virtual bool Control(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD& returned, DWORD& error) = 0;
    virtual void Close(HANDLE device) = 0;
    // QueryDosDeviceW: the device a name such as "D:" stands for (\Device\CdRom0); empty
    // when the name is not defined.
    virtual std::wstring DosDeviceTarget(const std::wstring& name) = 0;
};

// The real calls.
class Win32DeviceIo final : public DeviceIo {
public:
    HANDLE Open(const std::wstring& path, DWORD& error) override;
    bool Control(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned,
                 DWORD& error) override;
    void Close(HANDLE device) override;
    std::wstring DosDeviceTarget(const std::wstring& name) override;
};

}  // namespace sptiaspi
