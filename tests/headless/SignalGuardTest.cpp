// The program's guards against signals and lost outputs.
// - The signal guard in a forked child of its own: while it is raised no signal ends or stops
//   the child, raising is counted, each signal has its usual effect before, and a real fault
//   still ends the child.
// - Whole headless runs over the emulator library: every signal number sent in the middle of a
//   chunk, a file-size limit, closed standard descriptors, and standard output or error closed
//   before or after Update.
// - The built mavrek itself, for what happens in its main(): closed descriptors and a closed
//   pipe before Update.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "BuiltProgramTest.h"
#include "HeadlessFixture.h"
#include "HeadlessScenarios.h"
#include "app/qt/FlashSignalGuard.h"
#include "app/qt/ProcessStart.h"

namespace headless_tests {
namespace {

using nlohmann::json;
using testing_support::TestPackage;
constexpr auto npos = std::string::npos;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Every signal number there is, but SIGKILL and SIGSTOP (nothing can hold them) and the two
// below SIGRTMIN that glibc keeps for itself.
std::vector<int> EverySignal() {
    std::vector<int> signals;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP || (signal > 31 && signal < SIGRTMIN)) continue;
        signals.push_back(signal);
    }
    return signals;
}

// The signals that are not held, and why: ignored for the whole run, or doing nothing by default.
const std::set<int> kNotHeld = {SIGPIPE, SIGXFSZ, SIGCHLD, SIGCONT, SIGURG, SIGWINCH};

// A signal that already has a handler in this program (the sanitizers' fault handlers): the
// guard leaves it to that handler, so it is not held in this build.
bool HandledInThisBuild(int signal) {
    struct sigaction action {};
    return sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

std::string Refusal(int signal) { return std::string(strsignal(signal)) + " refused: the update is running"; }

// ---------------------------------------------------------------------------------------------
// The guard in a forked child.

constexpr int kChildDone = 42;
constexpr int kChildSawNoEpipe = 43;

enum class Fault { None, NullWrite, DivideByZero, Trap, Breakpoint, BusError, BlockedSystemCall, Abort };

// Makes the processor or the kernel raise the fault's signal in this thread.
void Cause(Fault fault) {
    switch (fault) {
        case Fault::None: return;
        case Fault::NullWrite: {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
            return;
        }
        case Fault::DivideByZero: {
            volatile int dividend = 7;
            volatile int zero = 0;
            volatile int result = dividend / zero;
            (void)result;
            return;
        }
        case Fault::Trap: __builtin_trap();
        case Fault::Breakpoint:
#if defined(__x86_64__) || defined(__i386__)
            asm volatile("int3");
#else
            __builtin_debugtrap();
#endif
            return;
        case Fault::BusError: {
            // A page of a file mapped past the file's end.
            FILE* empty = std::tmpfile();
            auto* page = static_cast<volatile char*>(
                ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, ::fileno(empty), 0));
            if (page == MAP_FAILED) ::_exit(1);
            (void)page[0];
            return;
        }
        case Fault::BlockedSystemCall: {
            // A filter that makes getppid() raise SIGSYS, as a sandbox does for a forbidden call.
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getppid, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(1);
            if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) ::_exit(1);
            ::syscall(SYS_getppid);
            return;
        }
        case Fault::Abort: std::abort();
    }
}

struct ChildPlan {
    // The calls of SetUpdateRunning before the child says it is ready.
    std::vector<bool> raises;
    // What the child does once ready: a fault, or else live 600 ms.
    Fault fault = Fault::None;
    // SIGHUP ignored before the program starts, as nohup does.
    bool hangupIgnored = false;
};

// The program's process start and signal guard in a fresh child, run as `plan` says. Once
// ready it lives 600 ms; when the guard is raised it then writes into a pipe whose reader has
// gone, which must fail with EPIPE.
class GuardedChild {
public:
    explicit GuardedChild(const ChildPlan& plan) {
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
            if (plan.hangupIgnored) std::signal(SIGHUP, SIG_IGN);
            if (!app::PrepareProcess()) ::_exit(1);
            static app::FlashSignalGuard guard;
            for (const bool raise : plan.raises) guard.SetUpdateRunning(raise);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
            Cause(plan.fault);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            int closed[2];
            if (::pipe(closed) != 0) ::_exit(1);
            ::close(closed[0]);
            const ssize_t wrote = ::write(closed[1], &byte, 1);
            if (wrote != -1 || errno != EPIPE) ::_exit(kChildSawNoEpipe);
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
    GuardedChild(const GuardedChild&) = delete;
    GuardedChild& operator=(const GuardedChild&) = delete;

    bool Ready() const { return ready_; }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // The child's status once it ends or stops; nullopt when it does neither within 20 s (it is
    // then killed).
    std::optional<int> Wait(int options = 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, options | WNOHANG) == pid_) {
                if (WIFEXITED(status) || WIFSIGNALED(status)) reaped_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
};

std::string Describe(const std::optional<int>& status) {
    if (!status) return "still running after 20 s";
    if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return std::string("killed by ") + strsignal(WTERMSIG(*status));
    return "stopped";
}

bool Finished(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == kChildDone;
}

TEST(FlashSignalGuard, WhileRaisedEverySignalIsHeldAtOnceAndAClosedPipeFailsWithEpipe) {
    GuardedChild child({{true}});
    ASSERT_TRUE(child.Ready());
    for (const int signal : EverySignal()) {
        if (!HandledInThisBuild(signal)) child.Signal(signal);
    }
    const auto status = child.Wait();
    EXPECT_TRUE(Finished(status)) << Describe(status);
}

TEST(FlashSignalGuard, RaisingIsCountedAndALoweringWithoutARaiseChangesNothing) {
    struct Case {
        std::vector<bool> raises;
        bool held;
    };
    const Case cases[] = {
        {{}, false},
        {{true}, true},
        {{true, false}, false},
        {{true, true, false}, true},          // a write at start-up inside a raised update
        {{true, true, false, false}, false},
        {{false, true}, true},
        {{true, false, false}, false},
    };
    for (const auto& c : cases) {
        GuardedChild child({c.raises});
        ASSERT_TRUE(child.Ready());
        child.Signal(SIGTERM);
        const auto status = child.Wait();
        if (c.held) {
            EXPECT_TRUE(Finished(status)) << testing::PrintToString(c.raises) << ": " << Describe(status);
        } else {
            ASSERT_TRUE(status && WIFEXITED(*status)) << testing::PrintToString(c.raises) << ": " << Describe(status);
            EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
        }
    }
}

TEST(FlashSignalGuard, BeforeTheUpdateEachSignalHasItsUsualEffect) {
    struct Case {
        int signal;
        int exitCode;  // the program's own exit (kChildDone: no effect), or 0
        int killedBy;  // the signal that ends it, or 0
        bool hangupIgnored = false;
    };
    const Case cases[] = {
        {SIGINT, 128 + SIGINT, 0},
        {SIGTERM, 128 + SIGTERM, 0},
        {SIGHUP, 128 + SIGHUP, 0},
        {SIGHUP, kChildDone, 0, true},  // under nohup it stays ignored
        {SIGQUIT, 0, SIGQUIT},
        {SIGUSR1, 0, SIGUSR1},
        {SIGALRM, 0, SIGALRM},
        {SIGPWR, 0, SIGPWR},
        {SIGABRT, 0, SIGABRT},
        {SIGRTMIN, 0, SIGRTMIN},
        {SIGRTMAX, 0, SIGRTMAX},
        {SIGPIPE, kChildDone, 0},  // ignored for the whole run
        {SIGXFSZ, kChildDone, 0},
        {SIGWINCH, kChildDone, 0},
        {SIGCHLD, kChildDone, 0},
    };
    for (const auto& c : cases) {
        GuardedChild child({{}, Fault::None, c.hangupIgnored});
        ASSERT_TRUE(child.Ready());
        child.Signal(c.signal);
        const auto status = child.Wait();
        ASSERT_TRUE(status) << strsignal(c.signal);
        if (c.exitCode != 0) {
            ASSERT_TRUE(WIFEXITED(*status)) << strsignal(c.signal) << ": " << Describe(status);
            EXPECT_EQ(WEXITSTATUS(*status), c.exitCode) << strsignal(c.signal);
        } else {
            ASSERT_TRUE(WIFSIGNALED(*status)) << strsignal(c.signal) << ": " << Describe(status);
            EXPECT_EQ(WTERMSIG(*status), c.killedBy) << strsignal(c.signal);
        }
    }
}

TEST(FlashSignalGuard, BeforeTheUpdateCtrlZStopsTheProgramUntilItIsContinued) {
    GuardedChild child({});
    ASSERT_TRUE(child.Ready());
    child.Signal(SIGTSTP);
    const auto stopped = child.Wait(WUNTRACED);
    ASSERT_TRUE(stopped && WIFSTOPPED(*stopped)) << Describe(stopped);
    child.Signal(SIGCONT);
    const auto status = child.Wait();
    EXPECT_TRUE(Finished(status)) << Describe(status);
}

TEST(FlashSignalGuard, ARealFaultWhileRaisedStillEndsTheProgram) {
    // Its signal is blocked, yet the kernel takes its default action: a crash never turns into
    // a program that hangs on or carries on past the fault. Under the sanitizers, theirs report
    // it and end the program.
    struct Case {
        Fault fault;
        int signal;
    };
    const Case cases[] = {
        {Fault::NullWrite, SIGSEGV},     {Fault::DivideByZero, SIGFPE},        {Fault::Trap, SIGILL},
        {Fault::Breakpoint, SIGTRAP},    {Fault::BusError, SIGBUS},             {Fault::BlockedSystemCall, SIGSYS},
        {Fault::Abort, SIGABRT},
    };
    for (const auto& c : cases) {
        GuardedChild child({{true}, c.fault});
        ASSERT_TRUE(child.Ready());
        const auto status = child.Wait();
        ASSERT_TRUE(status) << strsignal(c.signal) << ": " << Describe(status);
        if (kSanitized && WIFEXITED(*status)) {
            EXPECT_NE(WEXITSTATUS(*status), kChildDone) << strsignal(c.signal);
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(*status)) << strsignal(c.signal) << ": " << Describe(status);
        EXPECT_EQ(WTERMSIG(*status), c.signal) << strsignal(c.signal);
    }
}

// ---------------------------------------------------------------------------------------------
// Whole headless runs over the emulator library.

// A drive that answers every command 10 ms late: a signal sent once the first chunk is written
// arrives while a later one is on its way.
json SlowDrive(int delayMs = 10) { return OneDrive("UB10", {{"faults", {{"completionDelayMs", delayMs}}}}); }

// Waits until `file` holds `text` or `child` ends; true when the text came.
bool WaitForText(const std::filesystem::path& file, const std::string& text, ChildProcess& child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadText(file).find(text) != npos) return true;
        if (!child.Running()) return ReadText(file).find(text) != npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(SignalledRun, EverySignalSentInTheMiddleOfAChunkLeavesTheDriveUpdated) {
    // One whole update per signal, a few at a time: a failure names its signal.
    std::vector<int> signals;
    for (const int signal : EverySignal()) {
        if (HandledInThisBuild(signal)) {
            std::cout << "[ NOTE ] " << strsignal(signal) << " has a sanitizer's handler in this build; not held\n";
            continue;
        }
        signals.push_back(signal);
    }
    std::atomic<std::size_t> next{0};
    const auto runSignals = [&] {
        for (std::size_t index = next++; index < signals.size(); index = next++) {
            const int signal = signals[index];
            const std::string name = strsignal(signal) + (" (" + std::to_string(signal) + ")");
            HeadlessFixture fixture(SlowDrive());
            const auto errors = fixture.Folder() / "run.err";
            const auto child = fixture.Start(TestPackage("UB12"), {"--yes"}, 1, errors);
            if (!WaitForText(errors, ": chunks 1/", *child)) {
                ADD_FAILURE() << name << ": no chunk written: " << ReadText(errors);
                continue;
            }
            child->Signal(signal);
            const auto code = child->Wait();
            const std::string text = ReadText(errors);
            EXPECT_EQ(code, 0) << name << ": " << text;
            EXPECT_EQ(fixture.DriveState("drive").value("revision", ""), "UB12") << name;
            EXPECT_EQ(Count(text, Refusal(signal)), kNotHeld.contains(signal) ? 0u : 1u) << name << ": " << text;
        }
    };
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 6; ++worker) workers.emplace_back(runSignals);
    for (auto& worker : workers) worker.join();
}

TEST(SignalledRun, AFileSizeLimitCostsTheLogNeverTheUpdate) {
    // As `ulimit -f 4`: 4 KiB per file. The drives keep no state files (no id), which would not
    // fit; the run log and standard error reach the limit.
    json devices = json::array({{{"adapter", 0}, {"target", 0}, {"type", 0}}});
    for (const int target : {1, 2}) {
        devices.push_back({{"adapter", 0}, {"target", target}, {"vendor", "ORB"}, {"product", "DVD-RW TEST"},
                           {"revision", "UB10"}, {"modelLetter", "U"}});
    }
    HeadlessFixture fixture({{"adapters", json::array({{{"targets", 8}}})}, {"devices", devices}});
    constexpr std::uintmax_t kLimit = 4096;
    fixture.SetChildVariable("MAVREK_TEST_FILE_SIZE_LIMIT", std::to_string(kLimit));
    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"});
    EXPECT_EQ(result.exitCode, 0) << result.errorText;

    const auto logs = fixture.RunLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(logs[0]), kLimit) << "the log reached the limit";
    const std::string history = ReadText(fixture.RecordFolder() / "history.jsonl");
    EXPECT_EQ(Count(history, "\"result\":\"updated\""), 2u) << history;
}

TEST(SignalledRun, StartedWithItsStandardDescriptorsClosedKeepsEachOutputInItsPlace) {
    HeadlessFixture fixture(OneDrive("UB10"));
    fixture.SetStandardDescriptors([](posix_spawn_file_actions_t* actions) {
        for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            posix_spawn_file_actions_addclose(actions, descriptor);
        }
    });
    const auto child = fixture.Start(TestPackage("UB12"), {"--yes", "--json"}, 5, "/dev/null");
    EXPECT_EQ(child->Wait(), 0);
    EXPECT_EQ(fixture.DriveState("drive").value("revision", ""), "UB12");

    // The events and the terminal's lines went nowhere: no file the run wrote holds them.
    const auto logs = fixture.RunLogs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadText(logs[0]);
    EXPECT_NE(log.find("end: every matched drive was updated (exit code 0)"), npos) << log;
    for (const auto& file : {logs[0], fixture.Folder() / "requests.jsonl", fixture.RecordFolder() / "history.jsonl"}) {
        const std::string text = ReadText(file);
        // The history's lines have a schema too: an event line is told by its event.
        EXPECT_EQ(text.find("\"event\":\""), npos) << file << ":\n" << text;
        EXPECT_EQ(text.find("mavrek: every matched drive was updated"), npos) << file << ":\n" << text;
    }
    EXPECT_FALSE(fixture.Requests().empty());
}

// A pipe whose ends the test holds, neither inherited by a child unless given to it.
struct Pipe {
    Pipe() { ok = ::pipe2(ends, O_CLOEXEC) == 0; }
    ~Pipe() {
        CloseReader();
        CloseWriter();
    }
    void CloseReader() {
        if (ends[0] >= 0) ::close(ends[0]);
        ends[0] = -1;
    }
    void CloseWriter() {
        if (ends[1] >= 0) ::close(ends[1]);
        ends[1] = -1;
    }
    int ends[2] = {-1, -1};
    bool ok = false;
};

// The child's descriptors: standard input /dev/null, and standard output and error each the
// given descriptor of the test's or else a file.
std::function<void(posix_spawn_file_actions_t*)> Descriptors(int output, const std::filesystem::path& outputFile,
                                                             int error, const std::filesystem::path& errorFile) {
    return [=](posix_spawn_file_actions_t* actions) {
        posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (output >= 0) {
            posix_spawn_file_actions_adddup2(actions, output, STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        if (error >= 0) {
            posix_spawn_file_actions_adddup2(actions, error, STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
    };
}

const std::string kStopped = "before Update, so the update was not started; nothing was updated (exit code 74)";

TEST(ClosedOutputRun, JsonIntoHeadOfOneLineEndsBeforeUpdateWithItsOwnExitCode) {
    // mavrek --headless --yes --json | head -1, on a drive slow enough that head has gone long
    // before the start-up is done.
    HeadlessFixture fixture(SlowDrive(50));
    Pipe pipe;
    ASSERT_TRUE(pipe.ok);
    const auto headOutput = fixture.Folder() / "head.out";
    ChildProcess headReading("/usr/bin/head", {"-n", "1"}, ChildEnvironment({}),
                             [&](posix_spawn_file_actions_t* actions) {
                                 posix_spawn_file_actions_adddup2(actions, pipe.ends[0], STDIN_FILENO);
                                 posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, headOutput.c_str(),
                                                                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
                             });
    ASSERT_TRUE(headReading.Started());
    const auto errors = fixture.Folder() / "run.err";
    fixture.SetStandardDescriptors(Descriptors(pipe.ends[1], {}, -1, errors));
    const auto child = fixture.Start(TestPackage("UB12"), {"--yes", "--json"}, 5, errors);
    pipe.CloseReader();
    pipe.CloseWriter();

    EXPECT_EQ(child->Wait(), 74) << ReadText(errors);
    EXPECT_EQ(headReading.Wait(), 0);
    EXPECT_EQ(Lines(ReadText(headOutput)).size(), 1u);
    EXPECT_NE(ReadText(headOutput).find("\"schema\""), npos);
    const std::string text = ReadText(errors);
    const auto lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("mavrek: the --json output (standard output) ")) << lines.back();
    EXPECT_NE(lines.back().find(kStopped), npos) << lines.back();
    EXPECT_FALSE(AnyChunkSent(fixture.Requests()));
    EXPECT_EQ(fixture.DriveState("drive").value("revision", "UB10"), "UB10");
    EXPECT_EQ(ReadText(fixture.RecordFolder() / "history.jsonl"), "") << "no drive was attempted";
}

TEST(ClosedOutputRun, StandardErrorClosedBeforeUpdateEndsTheRunWithTheReasonInTheLog) {
    HeadlessFixture fixture(OneDrive("UB10"));
    Pipe pipe;
    ASSERT_TRUE(pipe.ok);
    pipe.CloseReader();
    fixture.SetStandardDescriptors(Descriptors(-1, "/dev/null", pipe.ends[1], {}));
    const auto child = fixture.Start(TestPackage("UB12"), {"--yes"}, 5, {});
    pipe.CloseWriter();

    EXPECT_EQ(child->Wait(), 74);
    EXPECT_FALSE(AnyChunkSent(fixture.Requests()));
    const auto logs = fixture.RunLogs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadText(logs[0]);
    EXPECT_NE(log.find("end: the terminal output (standard error) "), npos) << log;
    EXPECT_NE(log.find(kStopped), npos) << log;
}

TEST(ClosedOutputRun, JsonClosedAfterUpdateStartedCostsTheEventsNeverTheUpdate) {
    HeadlessFixture fixture(SlowDrive());
    Pipe pipe;
    ASSERT_TRUE(pipe.ok);
    const auto errors = fixture.Folder() / "run.err";
    fixture.SetStandardDescriptors(Descriptors(pipe.ends[1], {}, -1, errors));
    const auto child = fixture.Start(TestPackage("UB12"), {"--yes", "--json"}, 1, errors);
    pipe.CloseWriter();
    // The reader goes once the update has started.
    std::string seen;
    while (seen.find("\"update-started\"") == npos) {
        char buffer[512];
        const ssize_t got = ::read(pipe.ends[0], buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_NE(seen.find("\"update-started\""), npos) << seen;
    pipe.CloseReader();

    EXPECT_EQ(child->Wait(), 0) << ReadText(errors);
    EXPECT_EQ(fixture.DriveState("drive").value("revision", ""), "UB12");
    const auto logs = fixture.RunLogs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadText(logs[0]);
    EXPECT_EQ(Count(log, "the --json output failed (Broken pipe); the run goes on without it"), 1u) << log;
    EXPECT_NE(log.find("end: every matched drive was updated (exit code 0)"), npos) << log;
}

// ---------------------------------------------------------------------------------------------
// The built mavrek, over the demo drives.

class BuiltProgram : public BuiltProgramTest {
protected:
    std::vector<std::filesystem::path> RunLogs() const {
        std::vector<std::filesystem::path> logs;
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder_ / "state-home/mavrek", error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() == ".log") logs.push_back(it->path());
        }
        return logs;
    }

};

TEST_F(BuiltProgram, StartedWithItsStandardDescriptorsClosedKeepsTheTerminalLinesAndEventsOutOfItsLog) {
    // Without --yes the run ends at the administrator prompt, with its events written.
    ChildProcess child(program_, {"--headless", "--json"}, Environment(), [](posix_spawn_file_actions_t* actions) {
        for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            posix_spawn_file_actions_addclose(actions, descriptor);
        }
    });
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 2);
    const auto logs = RunLogs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadText(logs[0]);
    EXPECT_NE(log.find("(exit code 2)"), npos) << log;
    // The terminal's lines and the events went nowhere: the log holds its own lines alone, and
    // no other file the program wrote (its history, its lock, the drives' files) holds an event.
    for (const auto& line : Lines(log)) {
        EXPECT_FALSE(line.starts_with("Tolvane:") || line.starts_with("mavrek: ")) << line;
    }
    for (const auto& file : std::filesystem::recursive_directory_iterator(folder_)) {
        if (!file.is_regular_file()) continue;
        EXPECT_EQ(ReadText(file.path()).find("\"event\":\""), npos) << file.path();
    }
}

TEST_F(BuiltProgram, JsonIntoAPipeWithoutAReaderEndsBeforeUpdateAndIsNotKilled) {
    Pipe pipe;
    ASSERT_TRUE(pipe.ok);
    pipe.CloseReader();
    const auto errors = folder_ / "run.err";
    ChildProcess child(program_, {"--headless", "--yes", "--json"}, Environment(),
                       Descriptors(pipe.ends[1], {}, -1, errors));
    pipe.CloseWriter();
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 74) << ReadText(errors);
    const auto lines = Lines(ReadText(errors));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("mavrek: the --json output (standard output) failed (Broken pipe) " + kStopped), npos)
        << lines.back();
    for (const auto& line : Lines(ReadText(folder_ / "requests.jsonl"))) {
        if (line.empty()) continue;
        EXPECT_FALSE(json::parse(line).at("cdb").get<std::string>().starts_with("F3 0F 82")) << line;
    }
}

}  // namespace
}  // namespace headless_tests
