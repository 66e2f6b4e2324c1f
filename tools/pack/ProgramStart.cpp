/*
 * Checks a freshly written program by running a private copy of it once with --version.
 * CheckProgramStarts writes the copy into a new folder beside the output. RunVersion forks and
 * execs the copy, collects its output through a pipe and enforces a deadline of
 * kVersionRunSeconds. The result is judged by timeout, signal, exit code and whether the output
 * holds ExpectedReleaseLine. PrivateFolder removes the folder and the copy on every return.
 */
#include "pack/ProgramStart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "pack/PosixFileWrites.h"
#include "pack/TemporaryName.h"
#include "package/TargetValues.h"
#include "platform/SystemWords.h"

namespace packing {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kOutputKept = 16 * 1024;

// The folder and everything in it go when this ends.
class PrivateFolder {
public:
    explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
    ~PrivateFolder() {
        // Errors go into ec and are dropped, so a folder that cannot be removed does not turn a
        // finished check into a failure.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Finished {
    bool exited = false;
    int status = 0;   // the exit status, or the signal that ended it
    bool timedOut = false;
    std::string output;  // standard output and error together, the first kOutputKept bytes
};

// In the child, with only async-signal-safe calls; exits 127 when it cannot start the program.
[[noreturn]] void StartChild(const char* folder, const char* program, int output, int input) {
    // Every step here runs after fork, so any failure exits with 127 at once instead of returning
    // into the parent's code. dup2 gives the new descriptors no close-on-exec flag, so standard
    // input, output and error survive execv while the O_CLOEXEC originals close.
    if (::chdir(folder) != 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(output, STDERR_FILENO) < 0) {
        ::_exit(127);
    }
    // execv does not change its arguments; the const_casts only fit its signature. argv[0] is the
    // program's absolute path.
    char* const argv[] = {const_cast<char*>(program), const_cast<char*>("--version"), nullptr};
    ::execv(program, argv);
    ::_exit(127);
}

Result<Finished> RunVersion(const fs::path& folder, const fs::path& program) {
    using R = Result<Finished>;
    // Standard input comes from /dev/null, so a program that reads it gets the end of input at
    // once instead of waiting.
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0) return R::Refuse("cannot open /dev/null: " + platform::SystemWords(errno));
    int pipe[2];
    // O_CLOEXEC on both ends keeps the pipe out of the started program except through the dup2
    // copies.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(input);
        return R::Refuse("cannot make a pipe: " + platform::SystemWords(error));
    }
    // The child changes into the folder first, so a relative program path (an output named
    // relative to the current folder) would name nothing there.
    std::error_code absoluteError;
    // Both paths are made absolute in the parent before fork, so the child gets finished strings
    // and has nothing left to compute.
    const std::string folderText = fs::absolute(folder, absoluteError).string();
    const std::string programText = fs::absolute(program, absoluteError).string();
    if (absoluteError) {
        ::close(input);
        ::close(pipe[0]);
        ::close(pipe[1]);
        return R::Refuse("cannot name the program by its full path: " + absoluteError.message());
    }
    const pid_t pid = ::fork();
    // fork returns 0 in the child, which does not come back from StartChild.
    if (pid == 0) StartChild(folderText.c_str(), programText.c_str(), pipe[1], input);
    // errno is saved at once because the closes below may change it. The parent closes its write
    // end so that read reports the end of input once the child's copies are closed.
    const int forkError = errno;
    ::close(input);
    ::close(pipe[1]);
    if (pid < 0) {
        ::close(pipe[0]);
        return R::Refuse("cannot start a process: " + platform::SystemWords(forkError));
    }

    Finished finished;
    // steady_clock is used so that changes to the wall clock neither shorten nor stretch the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kVersionRunSeconds);
    auto left = [&] {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // left() does not go below zero, so once the deadline has passed poll returns 0 at once
        // and the loop records a timeout.
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(rest.count(), 0));
    };
    // Output until the program closes it; past kOutputKept it is read and dropped.
    for (bool open = true; open;) {
        pollfd readable{pipe[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, left());
        if (ready < 0 && errno == EINTR) continue;
        // A poll error other than EINTR is handled like a timeout.
        if (ready <= 0) {
            finished.timedOut = true;
            break;
        }
        char buffer[4096];
        // Reading continues after the cap, so the program does not block on a full pipe; output is
        // stored only while the kept text is under kOutputKept.
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of input or a failed read ends the loop.
        if (got <= 0) open = false;
        else if (finished.output.size() < kOutputKept) finished.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);

    int wstatus = 0;
    while (true) {
        // Before a timeout the wait does not block: the loop sleeps 10 ms between tries until the
        // child is reaped or left() reaches zero. After a timeout the child gets SIGKILL, and the
        // next wait blocks until the child is reaped.
        const pid_t done = ::waitpid(pid, &wstatus, finished.timedOut ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return R::Refuse("cannot wait for the program: " + platform::SystemWords(errno));
        if (done == 0 && left() == 0) finished.timedOut = true;
        if (finished.timedOut) {
            ::kill(pid, SIGKILL);
            continue;
        }
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    finished.exited = WIFEXITED(wstatus);
    // For a child ended by a signal, status holds the signal number; exited tells the two cases
    // apart.
    finished.status = finished.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    return R::Ok(std::move(finished));
}

// The program's first lines, for a refusal.
std::string Quote(const std::string& output) {
    if (output.empty()) return "no output";
    // At most the first 400 bytes are quoted, with trailing newlines removed and ... added when
    // the output was longer.
    std::string lines = output.substr(0, 400);
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    return "output: \"" + lines + (output.size() > 400 ? "...\"" : "\"");
}

}  // namespace

// For "UB12" this gives "firmware release: target version UB12,". A backslash in the version
// appears as the four characters \x5C, and an empty version text gives "(none)".
std::string ExpectedReleaseLine(const std::array<char, 4>& targetVersion) {
    // The program prints text between its own marks: printable ASCII as it is, but for the
    // backslash, which it writes as \x5C.
    std::string version;
    for (char c : package::TargetVersionText(targetVersion)) version += c == '\\' ? std::string("\\x5C") : std::string(1, c);
    return "firmware release: target version " + (version.empty() ? std::string("(none)") : version) + ",";
}

Result<Done> CheckProgramStarts(std::span<const std::uint8_t> program, const fs::path& besideOutput,
                                const std::array<char, 4>& targetVersion) {
    using R = Result<Done>;
    // mkdtemp replaces the six X's with a unique suffix and creates the folder readable only by
    // its owner.
    std::string pattern = (FolderOf(besideOutput) / ("." + besideOutput.filename().string() + ".start-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return R::Refuse("cannot create a folder to try the written program in " + FolderOf(besideOutput).string() +
                         ": " + platform::SystemWords(errno));
    }
    PrivateFolder folder(pattern);
    const fs::path copy = folder.path() / "mavrek";
    // O_EXCL makes the call create a new file and never reuse one; mode 0700 lets only the owner
    // run it.
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return R::Refuse("cannot create " + copy.string() + ": " + platform::SystemWords(errno));
    const bool written = WriteAll(fd, program);
    // errno is saved before close can overwrite it. If the write succeeded but close failed,
    // close's own errno is reported.
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        return R::Refuse("cannot write " + copy.string() + ": " + platform::SystemWords(written ? errno : writeError));
    }

    auto run = RunVersion(folder.path(), copy);
    if (!run) return run.Forward<Done>();
    const Finished& finished = run.value();
    const std::string started = "the written program, started with --version, ";
    // A timeout is checked first because the status of a killed child says nothing about the
    // program itself.
    if (finished.timedOut) {
        return R::Refuse(started + "did not end within " + std::to_string(kVersionRunSeconds) + " seconds");
    }
    if (!finished.exited) {
        return R::Refuse(started + "was ended by signal " + std::to_string(finished.status) + " (" +
                         ::strsignal(finished.status) + "); " + Quote(finished.output));
    }
    if (finished.status != 0) {
        return R::Refuse(started + "ended with exit code " + std::to_string(finished.status) + "; " +
                         Quote(finished.output));
    }
    const std::string expected = ExpectedReleaseLine(targetVersion);
    // The expected line must start the output or follow a newline, so a match in the middle of a
    // line does not count. The trailing comma keeps "UB1," from matching the output of version
    // "UB12".
    if (finished.output.find("\n" + expected) == std::string::npos && finished.output.rfind(expected, 0) != 0) {
        return R::Refuse(started + "does not name the release (\"" + expected + "\"); " + Quote(finished.output));
    }
    // The folder is removed by PrivateFolder as the function returns.
    return R::Ok({});
}

}  // namespace packing
