/*
 * Starts a program with posix_spawn under a chosen environment and chosen standard descriptors,
 * then tracks and reaps it. ChildEnvironment builds the environment map from the test process's
 * own. Each constructor fills a posix_spawn_file_actions_t in its own way and hands it to Spawn,
 * which records the pid, or -1 when the spawn fails. Signal, Running and Wait act only while that
 * pid is positive and the child is not yet reaped. reaped_ and lastStatus_ carry a status
 * collected by Running over to a later Wait. The destructor kills and reaps a child that is still
 * unreaped, so no child outlives its object.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// The process environment as a null-terminated array of "NAME=value" strings, read by
// ChildEnvironment.
extern char** environ;

namespace headless_tests {

// Copies every variable except the listed names and prefixes. It then forces
// DBUS_SYSTEM_BUS_ADDRESS and finally applies `extra`, so `extra` wins over both. For example,
// extra {"DBUS_SYSTEM_BUS_ADDRESS": "x"} leaves "x" in place of kNoSystemBus.
std::map<std::string, std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // An entry without '=' has no name to key on and is dropped.
        if (equals == std::string::npos) continue;
        const std::string name = text.substr(0, equals);
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name.starts_with("MAVREK_") ||
            name.starts_with("XDG_") || name.starts_with("GTEST_")) {
            continue;
        }
        environment[name] = text.substr(equals + 1);
    }
    // Set after the copy, so an address inherited from the test process never reaches the child.
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = kNoSystemBus;
    for (const auto& [name, value] : extra) environment[name] = value;
    return environment;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::filesystem::path& errorFile, const std::filesystem::path& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in order: stdin reads from /dev/null, and stdout and stderr are
    // truncated files created with mode 0644.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Spawn(program, arguments, environment, &actions);
    // The actions object is only needed during posix_spawn, so it is destroyed once Spawn returns,
    // whether or not the spawn succeeded.
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, ErrorToPipe) {
    int ends[2];
    // Both ends are close-on-exec, so the child keeps neither. Its only copy of the write end is
    // the one that the dup2 action below places on descriptor 2, without that flag. If pipe2
    // fails, no child is started and pid_ stays -1.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    Spawn(program, arguments, environment, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    errorPipe_ = ends[0];
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::function<void(posix_spawn_file_actions_t*)>& descriptors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The caller's callback adds its own open, dup2 or close actions; nothing here redirects any
    // descriptor besides them.
    descriptors(&actions);
    Spawn(program, arguments, environment, &actions);
    posix_spawn_file_actions_destroy(&actions);
}

void ChildProcess::Spawn(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, posix_spawn_file_actions_t* actions) {
    // argv[0] is the program path itself, followed by the arguments and a terminating null. The
    // char pointers point into argvText, which must outlive the posix_spawn call below.
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    // Each pair becomes "name=value". Because the source is a std::map, the child's environment
    // comes out sorted by name.
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    // posix_spawn takes a path, not a name searched on PATH. A nonzero result is an error number,
    // and pid_ is reset to -1 so Started reports false.
    if (posix_spawn(&pid_, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
}

void ChildProcess::CloseErrorPipe() {
    // Safe to call twice: the descriptor is set to -1 after the first close.
    if (errorPipe_ >= 0) ::close(errorPipe_);
    errorPipe_ = -1;
}

ChildProcess::~ChildProcess() {
    CloseErrorPipe();
    // SIGKILL followed by a blocking waitpid, so a child left running by a test neither outlives
    // it nor stays a zombie.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

bool ChildProcess::Running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    // WNOHANG returns 0 while the child is alive. Any other result marks it reaped and keeps the
    // status for a later Wait.
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    reaped_ = true;
    lastStatus_ = status;
    return false;
}

// Polls every 10 ms until the child is reaped or `bound` passes. On timeout it kills, reaps and
// returns nullopt. If Running already reaped the child, the loop is skipped and the saved status
// is used.
std::optional<int> ChildProcess::Wait(std::chrono::seconds bound) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!reaped_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            lastStatus_ = status;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal, such as the SIGKILL a test sends, has no exit code and yields
    // nullopt.
    if (!WIFEXITED(lastStatus_)) return std::nullopt;
    return WEXITSTATUS(lastStatus_);
}

}  // namespace headless_tests
