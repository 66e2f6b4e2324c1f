#include "DriveClaim.h"

#include <algorithm>
#include <cstring>

namespace sptiaspi {

namespace {

std::string LetterName(wchar_t letter) { return std::string(1, static_cast<char>(letter)) + ":"; }

bool Control(DeviceIo& io, HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
             DWORD& error) {
    DWORD returned = 0;
    return io.Control(handle, code, in, inSize, out, outSize, returned, error);
}

// Locks and dismounts the file system on the disc in `letter`. Refuses while files on it are
// open; a drive without a disc has nothing to lock.
void TakeVolume(DeviceIo& io, wchar_t letter, const std::string& name, ClaimAttempt& attempt) {
    const std::wstring path = std::wstring(L"\\\\.\\") + letter + L":";
    DWORD error = ERROR_SUCCESS;
    const HANDLE volume = io.Open(path, error);
    if (volume == INVALID_HANDLE_VALUE) {
        if (error == ERROR_SHARING_VIOLATION) {
            attempt.refused = "the disc in " + LetterName(letter) + " is open in another program";
        } else {
            attempt.notes.push_back("wnaspi32: the disc in " + LetterName(letter) + " (" + name +
                                    ") cannot be opened to lock it (Windows error " + std::to_string(error) +
                                    "); keep other programs away from it until the update ends.");
        }
        return;
    }
    if (!Control(io, volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, error)) {
        io.Close(volume);
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            attempt.refused = "files on the disc in " + LetterName(letter) + " are open in another program";
        } else if (error != ERROR_NOT_READY) {  // not ready: no disc, so no file system either
            attempt.notes.push_back("wnaspi32: the disc in " + LetterName(letter) + " (" + name +
                                    ") cannot be locked (Windows error " + std::to_string(error) +
                                    "); keep other programs away from it until the update ends.");
        }
        return;
    }
    // Locked, nothing else can open it; dismounting makes the file system let go of the
    // drive, and it stays unmounted while the lock is held.
    Control(io, volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, error);
    attempt.held.volume = volume;
}

// Who holds the drive's exclusive access lock, as the driver tells it; empty when it does not.
std::string Holder(DeviceIo& io, HANDLE device) {
    CdromExclusiveAccess query{ExclusiveRequest::QueryState, 0};
    CdromExclusiveLockState state{};
    DWORD error = ERROR_SUCCESS;
    if (!Control(io, device, kIoctlCdromExclusiveAccess, &query, sizeof query, &state, sizeof state, error) ||
        !state.locked) {
        return {};
    }
    return HolderName(state.callerName, sizeof state.callerName);
}

// The letter whose device is \Device\CdRom<number> ("D"); nothing when the drive has none.
std::optional<wchar_t> DriveLetterOf(DeviceIo& io, unsigned number) {
    const std::wstring device = L"\\Device\\CdRom" + std::to_wstring(number);
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        if (io.DosDeviceTarget(std::wstring(1, letter) + L":") == device) return letter;
    }
    return std::nullopt;
}

}  // namespace

ClaimAttempt TakeForUpdate(DeviceIo& io, HANDLE device, unsigned number, const std::string& name) {
    ClaimAttempt attempt;
    if (const auto letter = DriveLetterOf(io, number)) {
        TakeVolume(io, *letter, name, attempt);
        if (attempt.refused) return attempt;
    }

    CdromExclusiveLock lock{};
    lock.access = {ExclusiveRequest::LockDevice, 0};
    std::memcpy(lock.callerName, kCallerName, sizeof kCallerName);
    DWORD error = ERROR_SUCCESS;
    if (Control(io, device, kIoctlCdromExclusiveAccess, &lock, sizeof lock, nullptr, 0, error)) {
        attempt.held.exclusive = true;
        return attempt;
    }
    if (error == ERROR_ACCESS_DENIED) {  // another handle holds the lock
        const std::string holder = Holder(io, device);
        GiveBack(io, device, attempt.held);
        attempt.refused = holder.empty() ? std::string("in use by another program")
                                         : "in use by another program (\"" + holder + "\")";
        return attempt;
    }
    // Systems without the request (and Wine) answer that it is not a function; the update
    // still goes, as it did before the layer took drives at all.
    attempt.notes.push_back("wnaspi32: " + name +
                            (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED
                                 ? std::string(" cannot be locked for the program alone on this system")
                                 : " cannot be locked for the program alone (Windows error " + std::to_string(error) +
                                       ")") +
                            "; keep other programs away from it until the update ends.");
    return attempt;
}

void GiveBack(DeviceIo& io, HANDLE device, HeldDrive& held) {
    DWORD error = ERROR_SUCCESS;
    if (held.exclusive) {
        // Flags 0: the system hears the medium arrive again and mounts what is on it.
        CdromExclusiveAccess unlock{ExclusiveRequest::UnlockDevice, 0};
        Control(io, device, kIoctlCdromExclusiveAccess, &unlock, sizeof unlock, nullptr, 0, error);
        held.exclusive = false;
    }
    if (held.volume != INVALID_HANDLE_VALUE) {
        Control(io, held.volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, error);
        io.Close(held.volume);
        held.volume = INVALID_HANDLE_VALUE;
    }
}

std::string HolderName(const char* reported, std::size_t size) {
    std::string name;
    for (std::size_t i = 0; i < size && reported[i] != '\0'; ++i) {
        const char c = reported[i];
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             std::strchr(" .,:;-_", c) != nullptr;
        if (allowed) name += c;
    }
    return name;
}

}  // namespace sptiaspi
