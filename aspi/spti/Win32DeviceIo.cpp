/*
 * Implements DeviceIo directly on Win32. Devices are opened for reading and writing with shared
 * access, and control calls are synchronous. Each call reports GetLastError through an out
 * parameter, with ERROR_SUCCESS on success.
 */
#include "DeviceIo.h"

#include <iterator>

namespace sptiaspi {

HANDLE Win32DeviceIo::Open(const std::wstring& path, DWORD& error) {
    HANDLE device = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    error = device == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    return device;
}

bool Win32DeviceIo::Control(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                            DWORD& returned, DWORD& error) {
    // Zeroed first so a caller never reads a stale count.
    returned = 0;
    const BOOL done = ::DeviceIoControl(device, code, in, inSize, out, outSize, &returned, nullptr);
    error = done ? ERROR_SUCCESS : ::GetLastError();
    return done != FALSE;
}

void Win32DeviceIo::Close(HANDLE device) { ::CloseHandle(device); }

std::wstring Win32DeviceIo::DosDeviceTarget(const std::wstring& name) {
    // The answer is a list of targets, the current one first, each ending in a null.
    wchar_t targets[1024];
    if (::QueryDosDeviceW(name.c_str(), targets, static_cast<DWORD>(std::size(targets))) == 0) return {};
    // The wstring stops at the first null, so only the current target is returned. On failure the
    // result is empty.
    return std::wstring(targets);
}

}  // namespace sptiaspi
