#include "platform/win32/FileReplace.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace platform {

namespace {

std::string Failure(const std::string& step, const std::filesystem::path& path, DWORD code) {
    return step + " " + path.string() + ": " + SystemErrorText(code);
}

}  // namespace

std::string ReplaceFileContents(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    wchar_t temporaryName[MAX_PATH + 1] = {};
    // Creates an empty file with a unique name in the same folder, so that the move stays on
    // one volume and replaces in one step.
    if (::GetTempFileNameW(folder.wstring().c_str(), L"mvk", 0, temporaryName) == 0) {
        return Failure("cannot create a temporary file in", folder, ::GetLastError());
    }
    const std::filesystem::path temporary(temporaryName);

    HANDLE file = ::CreateFileW(temporaryName, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporaryName);
        return Failure("cannot open", temporary, code);
    }
    auto fail = [&](const char* step) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(file);
        ::DeleteFileW(temporaryName);
        return Failure(step, temporary, code);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return fail("cannot write");
        }
        done += written;
    }
    if (!::FlushFileBuffers(file)) return fail("cannot flush");
    if (!::CloseHandle(file)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporaryName);
        return Failure("cannot close", temporary, code);
    }
    if (!::MoveFileExW(temporaryName, path.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporaryName);
        return Failure("cannot replace", path, code);
    }
    return {};
}

}  // namespace platform
