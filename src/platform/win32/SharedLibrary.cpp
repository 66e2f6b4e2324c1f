#include "platform/SharedLibrary.h"

#include <windows.h>

#include <utility>

#include "platform/win32/WideText.h"

namespace platform {

namespace {

// A drive-letter path ("C:\..." or "C:/...") or a network path ("\\server\..."). A bare name
// would be searched on the system's DLL search path, the current directory included, and a
// path starting with one separator is relative to the current drive.
bool IsFullPath(const std::string& path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && separator(path[2])) {
        return true;
    }
    return path.size() >= 3 && separator(path[0]) && separator(path[1]);
}

}  // namespace

bool SharedLibrary::Load(const std::string& path) {
    Release();
    if (!IsFullPath(path)) {
        error_ = "not a full path: " + path;
        return false;
    }
    HMODULE module = ::LoadLibraryW(WideFromUtf8(path).c_str());
    if (module == nullptr) {
        error_ = "cannot load " + path + ": " + SystemErrorText(::GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<void*>(module);
    error_.clear();
    return true;
}

void* SharedLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void SharedLibrary::Release() {
    if (handle_ != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

std::string ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);  // truncated: try again with more room
    }
    const auto separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return {};
    return Utf8FromWide(std::wstring_view(path).substr(0, separator));
}

std::string AspiLibraryFileName() { return "wnaspi32.dll"; }

}  // namespace platform
