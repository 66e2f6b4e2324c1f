#include "platform/InstanceLock.h"

// Windows keeps one copy running with named mutexes (see the Win32 window's guard); there is
// no lock file here, and the history cannot ask which run is going on.
namespace platform {

InstanceLockPlaces InstanceLockPlacesOfEnvironment() { return {}; }

LockFolderChoice ChooseLockFolder(const InstanceLockPlaces&, bool) {
    return {{}, "Windows guards the single instance with named mutexes"};
}

InstanceLock::InstanceLock(const InstanceLockPlaces&) {
    problem_ = "Windows guards the single instance with named mutexes";
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::RecordRun(std::string_view) { return false; }

InstanceLockHolder FindInstanceLockHolder(const InstanceLockPlaces&) { return {}; }

}  // namespace platform
