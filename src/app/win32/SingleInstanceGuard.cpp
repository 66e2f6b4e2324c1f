#include "app/win32/SingleInstanceGuard.h"

#include "app/WindowTexts.h"

namespace app {

namespace {

// A copy that is starting holds the mutex only until its application window exists.
constexpr DWORD kStartWaitMs = 10000;

}  // namespace

SingleInstanceGuard::SingleInstanceGuard() {
    mutex_ = ::CreateMutexW(nullptr, FALSE, kMutexName);
    if (mutex_ == nullptr) return;  // no guard against a simultaneous start; the look still runs
    const DWORD waited = ::WaitForSingleObject(mutex_, kStartWaitMs);
    // An abandoned mutex (a copy that died while starting) is ours now all the same.
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

SingleInstanceGuard::~SingleInstanceGuard() {
    Release();
    if (mutex_ != nullptr) ::CloseHandle(mutex_);
}

bool SingleInstanceGuard::BringRunningCopyForward() {
    HWND running = ::FindWindowA(nullptr, kApplicationTitle);
    if (running == nullptr) return false;
    HWND popup = ::GetLastActivePopup(running);
    if (::IsIconic(running)) ::ShowWindow(running, SW_RESTORE);
    ::SetForegroundWindow(popup != nullptr ? popup : running);
    return true;
}

void SingleInstanceGuard::Release() {
    if (held_) {
        ::ReleaseMutex(mutex_);
        held_ = false;
    }
}

RunningMark::RunningMark() {
    mutex_ = ::CreateMutexW(nullptr, FALSE, kMutexName);
    if (mutex_ == nullptr) {
        problem_ = "the mutex Local\\Mavrek.Running cannot be created: error " + std::to_string(::GetLastError());
        return;
    }
    const DWORD waited = ::WaitForSingleObject(mutex_, 0);
    // An abandoned mark (a copy that died) is ours now all the same.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        state_ = State::Held;
    } else if (waited == WAIT_TIMEOUT) {
        state_ = State::HeldByAnother;
    } else {
        problem_ = "the mutex Local\\Mavrek.Running cannot be taken: error " + std::to_string(::GetLastError());
    }
}

RunningMark::~RunningMark() {
    if (mutex_ == nullptr) return;
    if (state_ == State::Held) ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
}

}  // namespace app
