// Starting a program as a child process with an environment of the test's choosing, its
// standard error (and output) in files, and waiting for it with a bound.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace headless_tests {

// The test process's environment without the variables that would tie a child to a display,
// to another test's emulator or to the machine's system bus, plus `extra`. A child reaches no
// system bus unless `extra` names one (DBUS_SYSTEM_BUS_ADDRESS).
inline constexpr const char* kNoSystemBus = "unix:path=/nonexistent/mavrek-tests/system_bus_socket";

std::map<std::string, std::string> ChildEnvironment(const std::map<std::string, std::string>& extra);

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::filesystem::path& errorFile,
                 const std::filesystem::path& outputFile = "/dev/null");
    // The same with the child's standard error into a pipe whose reading end the test holds.
    struct ErrorToPipe {};
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, ErrorToPipe);
    // The same with the child's standard descriptors as `descriptors` sets them up (opened,
    // duplicated from the test's or closed).
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment,
                 const std::function<void(posix_spawn_file_actions_t*)>& descriptors);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // The exit code, or nullopt when the child did not end in time (it is then killed) or
    // ended by a signal.
    std::optional<int> Wait(std::chrono::seconds bound = std::chrono::seconds(120));
    bool Running();
    void Signal(int signal);
    // The reading end of the standard error pipe (-1 without one, or once closed).
    int ErrorPipe() const { return errorPipe_; }
    void CloseErrorPipe();

private:
    void Spawn(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, posix_spawn_file_actions_t* actions);

    pid_t pid_ = -1;
    int errorPipe_ = -1;
    bool reaped_ = false;
    int lastStatus_ = 0;
};

}  // namespace headless_tests
