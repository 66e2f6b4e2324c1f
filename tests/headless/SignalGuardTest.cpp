// The program's signal guard in a child process of its own: while the update runs every
// signal that could end or stop it is refused and a write to a closed pipe fails with EPIPE;
// before and after, each signal has its usual effect.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/qt/FlashSignalGuard.h"

namespace headless_tests {
namespace {

constexpr int kChildDone = 42;
constexpr int kChildSawNoEpipe = 43;

// Runs the guard in a fresh child: it raises the update flag when asked, tells the parent it
// is ready, then lives 600 ms and, when the flag is up, writes into a pipe whose reader is gone.
class GuardedChild {
public:
    explicit GuardedChild(bool updateRunning) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            // A group of its own whose parent is outside it: a stop signal is not discarded as it
            // would be in an orphaned group.
            ::setpgid(0, 0);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            static app::FlashSignalGuard guard;
            guard.SetUpdateRunning(updateRunning);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            if (updateRunning) {
                int closed[2];
                if (::pipe(closed) != 0) ::_exit(1);
                ::close(closed[0]);
                const ssize_t wrote = ::write(closed[1], &byte, 1);
                if (wrote != -1 || errno != EPIPE) ::_exit(kChildSawNoEpipe);
            }
            ::_exit(kChildDone);
        }
        ::close(ready[1]);
        char byte = 0;
        ready_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~GuardedChild() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool Ready() const { return ready_; }
    void Signal(int signal) const { ::kill(pid_, signal); }
    int Wait(int options = 0) {
        int status = 0;
        if (::waitpid(pid_, &status, options) == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
};

TEST(FlashSignalGuard, WhileTheUpdateRunsNoSignalEndsOrStopsTheProgram) {
    GuardedChild child(true);
    ASSERT_TRUE(child.Ready());
    for (const int signal : app::FlashSignalGuard::kWatched) child.Signal(signal);
    child.Signal(SIGPIPE);
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), kChildDone) << "a write to a closed pipe must fail with EPIPE";
}

TEST(FlashSignalGuard, BeforeTheUpdateEachSignalHasItsUsualEffect) {
    struct Case {
        int signal;
        int exitCode;      // the program's own exit, or 0
        int killedBy;      // the signal that ends it, or 0
    };
    const Case cases[] = {
        {SIGINT, 128 + SIGINT, 0}, {SIGTERM, 128 + SIGTERM, 0}, {SIGHUP, 128 + SIGHUP, 0},
        {SIGQUIT, 0, SIGQUIT},     {SIGUSR1, 0, SIGUSR1},       {SIGALRM, 0, SIGALRM},
        {SIGPIPE, 0, SIGPIPE},
    };
    for (const auto& c : cases) {
        GuardedChild child(false);
        ASSERT_TRUE(child.Ready());
        child.Signal(c.signal);
        const int status = child.Wait();
        if (c.exitCode != 0) {
            ASSERT_TRUE(WIFEXITED(status)) << strsignal(c.signal);
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << strsignal(c.signal);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(c.signal);
            EXPECT_EQ(WTERMSIG(status), c.killedBy) << strsignal(c.signal);
        }
    }
}

TEST(FlashSignalGuard, BeforeTheUpdateCtrlZStopsTheProgramUntilItIsContinued) {
    GuardedChild child(false);
    ASSERT_TRUE(child.Ready());
    child.Signal(SIGTSTP);
    const int stopped = child.Wait(WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(stopped));
    child.Signal(SIGCONT);
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kChildDone);
}

}  // namespace
}  // namespace headless_tests
