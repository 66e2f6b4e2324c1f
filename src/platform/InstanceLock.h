// One running copy of the program per user: an exclusive lock on a file in a private folder of
// the user's. It is held for the whole run and goes with the process, however that ends (the
// kernel drops it with the last descriptor). The holder writes which run it is into the file,
// so that the history can tell an update that is running from one that was cut off.
//
// The lock needs no path shorter than a socket's and trusts no folder of another user's: where
// no private folder can be had, taking it fails, with the reason, and the caller refuses to
// touch a drive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The places the lock may live in, in the order they are tried.
struct InstanceLockPlaces {
    std::string runtimeFolder;  // $XDG_RUNTIME_DIR: used only when it is a private folder of the user's
    std::string cacheFolder;    // $XDG_CACHE_HOME, else $HOME/.cache: the lock's folder is made inside
};
InstanceLockPlaces InstanceLockPlacesOfEnvironment();

// The folder the lock lives in ("mavrek" inside the first usable place), or why none is usable.
// `create`: make what is missing (the cache folder itself, and "mavrek" in it), 0700, never
// inside a folder that neither the user nor root owns; without it nothing is made.
struct LockFolderChoice {
    std::string folder;   // empty when none is usable
    std::string problem;  // then: each place with its reason
};
LockFolderChoice ChooseLockFolder(const InstanceLockPlaces& places, bool create);

inline constexpr const char* kInstanceLockFileName = "instance.lock";

class InstanceLock {
public:
    enum class State { Held, HeldByAnother, Unavailable };

    // Tries to take the lock once; it never waits.
    explicit InstanceLock(const InstanceLockPlaces& places);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State Status() const { return state_; }
    // The lock's folder (also where a window can put its local socket); empty when Unavailable.
    const std::string& Folder() const { return folder_; }
    // Unavailable: why the lock cannot be had.
    const std::string& Problem() const { return problem_; }

    // Held: records `run` (one line of text) as the run that holds the lock. False when it
    // cannot be written; the lock is still held.
    bool RecordRun(std::string_view run);

private:
    int descriptor_ = -1;
    State state_ = State::Unavailable;
    std::string folder_;
    std::string problem_;
};

// Whether a copy holds the lock now, and the run it recorded (nullopt while it has recorded
// none). It takes nothing and makes nothing.
struct InstanceLockHolder {
    bool held = false;
    std::optional<std::string> run;
};
InstanceLockHolder FindInstanceLockHolder(const InstanceLockPlaces& places);

}  // namespace platform
