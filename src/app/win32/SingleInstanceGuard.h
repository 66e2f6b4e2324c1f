// Keeps a second copy of the program from running. A start looks for the running copy's
// application window by its title; when there is one, it brings that copy forward and ends.
// The look and the creation of this copy's own window happen under a named mutex, so that
// two copies started at the same moment end up with exactly one running.
#pragma once

#include <windows.h>

#include <string>

namespace app {

class SingleInstanceGuard {
public:
    // Takes the start mutex (waiting a bounded time for a copy that is starting).
    SingleInstanceGuard();
    // Releases the mutex if it is still held.
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Looks for a running copy's window titled "ORB Mavrek". When one exists: restores it if
    // it is minimised, brings its last active pop-up (the main window or its message box) to
    // the foreground, and returns true; this copy then ends.
    bool BringRunningCopyForward();
    // Called once this copy's application window exists: later starts will find it.
    void Release();

    static constexpr const wchar_t* kMutexName = L"Local\\Mavrek.SingleInstance";

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

// Held by every running copy, window or headless, for as long as it runs: a headless copy has
// no window to be found by, and a window must not start while it updates (nor it while a
// window runs). A mark that cannot be made guards nothing: that start touches no drive.
class RunningMark {
public:
    enum class State { Held, HeldByAnother, Unavailable };

    RunningMark();
    ~RunningMark();
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

    State Status() const { return state_; }
    // Unavailable: why.
    const std::string& Problem() const { return problem_; }

    static constexpr const wchar_t* kMutexName = L"Local\\Mavrek.Running";

private:
    HANDLE mutex_ = nullptr;
    State state_ = State::Unavailable;
    std::string problem_;
};

}  // namespace app
