/*
 * Replaces a file's contents through a temporary file beside it. CreateTemporaryFile makes a file
 * that did not exist before, using CREATE_NEW and a random six-character suffix.
 * ReplaceFileContents writes every byte into it, flushes and closes it, then MoveFileExW moves it
 * over the target with write-through. Each failure after the temporary exists deletes it and
 * returns the step, path and system error text; success returns an empty string.
 */
#include "platform/win32/FileReplace.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/win32/WideText.h"

namespace platform {

namespace {

std::string Failure(const std::string& step, const std::filesystem::path& path, DWORD code) {
    return step + " " + path.string() + ": " + SystemErrorText(code);
}

// Creates a new, empty file named `prefix` and six random letters or digits in `folder`; an
// existing file is never opened. Returns the handle and its path, or INVALID_HANDLE_VALUE.
HANDLE CreateTemporaryFile(const std::filesystem::path& folder, std::string_view prefix,
                           std::filesystem::path& temporary) {
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // random_device itself is the generator for each of the six picks.
    std::random_device seed;
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    // Only ERROR_FILE_EXISTS tries a new name; after 100 collisions the last error is
    // ERROR_FILE_EXISTS, and any other error returns at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i) name += kLetters[pick(seed)];
        temporary = folder / name;
        // Share mode 0 keeps others from opening the file while it is written.
        HANDLE file = ::CreateFileW(temporary.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

std::string ReplaceFileContents(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                std::string_view temporaryPrefix) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The temporary file sits in the same folder, so that the move stays on one volume and
    // replaces in one step.
    std::filesystem::path temporary;
    HANDLE file = CreateTemporaryFile(folder, temporaryPrefix, temporary);
    if (file == INVALID_HANDLE_VALUE) return Failure("cannot create a temporary file in", folder, ::GetLastError());
    const std::wstring temporaryName = temporary.wstring();
    // GetLastError is read first, since CloseHandle and DeleteFileW may overwrite it.
    auto fail = [&](const char* step) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(file);
        ::DeleteFileW(temporaryName.c_str());
        return Failure(step, temporary, code);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a DWORD count, so at most 1 GiB goes in each call; 3 GiB written in full
        // takes three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return fail("cannot write");
        }
        done += written;
    }
    // Flushing before the move puts the new contents on the disk before the name leads to them.
    if (!::FlushFileBuffers(file)) return fail("cannot flush");
    // Closed here, not through `fail`, which would close the handle a second time.
    if (!::CloseHandle(file)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporaryName.c_str());
        return Failure("cannot close", temporary, code);
    }
    // MOVEFILE_REPLACE_EXISTING lets the move overwrite `path`; MOVEFILE_WRITE_THROUGH returns
    // only once the move has reached the disk.
    if (!::MoveFileExW(temporaryName.c_str(), path.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporaryName.c_str());
        return Failure("cannot replace", path, code);
    }
    return {};
}

}  // namespace platform
