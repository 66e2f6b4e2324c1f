#include "DeviceIo.h"

namespace sptiaspi {

HANDLE Win32DeviceIo::Open(const std::wstring& path, DWORD& error) {
    HANDLE device = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    error = device == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    return device;
}

bool Win32DeviceIo::Control(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                            DWORD& returned, DWORD& error) {
    returned = 0;
    const BOOL done = ::DeviceIoControl(device, code, in, inSize, out, outSize, &returned, nullptr);
    error = done ? ERROR_SUCCESS : ::GetLastError();
    return done != FALSE;
}

void Win32DeviceIo::Close(HANDLE device) { ::CloseHandle(device); }

}  // namespace sptiaspi
