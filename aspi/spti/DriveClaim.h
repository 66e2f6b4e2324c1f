// Taking a drive for the program alone while its firmware is written. Windows has no
// exclusive open that other programs respect for a CD/DVD device, so the layer takes the two
// nearest things burning software uses:
//  - the file system on the disc, through the drive's letter: locked (refused while files on
//    it are open) and dismounted, so nothing reads the disc and it is not mounted again until
//    the lock is given back;
//  - the CD-ROM class driver's exclusive access lock on the handle that carries our commands:
//    the driver then refuses other handles' requests to the drive, and another program that
//    already holds it is named.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "DeviceIo.h"

namespace sptiaspi {

// The class driver's exclusive access request (ntddcdrm.h of the driver kit; the compiler's
// headers lack it): query, lock, unlock, with the holder's name of up to 63 characters.
inline constexpr DWORD kIoctlCdromExclusiveAccess =
    CTL_CODE(FILE_DEVICE_CD_ROM, 0x0017, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr std::size_t kExclusiveCallerLength = 64;

enum class ExclusiveRequest : DWORD { QueryState = 0, LockDevice = 1, UnlockDevice = 2 };

struct CdromExclusiveAccess {
    ExclusiveRequest request;
    ULONG flags;  // 0: lock only with no file system mounted; unlock with media notifications
};

struct CdromExclusiveLock {
    CdromExclusiveAccess access;
    char callerName[kExclusiveCallerLength];
};

struct CdromExclusiveLockState {
    BOOLEAN locked;
    char callerName[kExclusiveCallerLength];
};

// How the program names itself to other programs that find the drive locked.
inline constexpr char kCallerName[] = "Mavrek";

// What the layer holds of a drive while it is taken.
struct HeldDrive {
    HANDLE volume = INVALID_HANDLE_VALUE;  // \\.\X: locked and dismounted; none without a disc
    bool exclusive = false;                // the class driver's lock on the command handle
};

struct ClaimAttempt {
    HeldDrive held;
    std::optional<std::string> refused;  // why the drive is not ours, in a few words
    std::vector<std::string> notes;      // what could not be taken, as whole sentences
};

// Takes the drive \\.\CdRom<number>, whose commands go through `device`. On a refusal nothing
// is held. `name` is how notes name the drive.
ClaimAttempt TakeForUpdate(DeviceIo& io, HANDLE device, unsigned number, const std::string& name);

// Gives back what TakeForUpdate took; errors are of no use then (the drive may have gone).
void GiveBack(DeviceIo& io, HANDLE device, HeldDrive& held);

// A holder's name as the driver reported it, reduced to the characters the driver allows.
std::string HolderName(const char* reported, std::size_t size);

}  // namespace sptiaspi
