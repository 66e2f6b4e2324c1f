/*
 * Stands up a D-Bus system bus for tests alone: the constructor writes a bus config into the
 * temporary folder and starts dbus-daemon on it. It waits until the socket exists and accepts a
 * connection, then starts each requested dbusmock template and waits until it owns its well-known
 * name. Ready() turns true only after every step succeeds. Spawn records each started child's pid
 * so the destructor can stop them. The query and setup methods each open a fresh connection to
 * Address() through Connect, make their calls and close it, so no connection outlives a call.
 */
#include "PrivateSystemBus.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "TextFiles.h"

extern char** environ;

namespace testing_support {

namespace {

using namespace std::chrono_literals;

// The mocks are python programs: they take a second or so to own their names.
constexpr auto kStartBound = 20s;

// A system bus in all but its socket: no service is started on demand, so a name that no mock
// owns is answered at once as unknown, as on a computer without that service.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
)";

// Holds one method call's error and reply, and frees both when the scope ends, on every path out
// of the caller.
struct BusCall {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ~BusCall() {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
};

}  // namespace

PrivateSystemBus::PrivateSystemBus(const std::vector<Service>& services) {
    // Without either program nothing is started and ready_ stays false, so a test can check
    // Ready() before using the bus.
    if (!std::filesystem::exists(MAVREK_DBUS_DAEMON) || !std::filesystem::exists(MAVREK_DBUSMOCK_PYTHON)) {
        ADD_FAILURE() << "the private system bus needs dbus-daemon and python3-dbusmock (" MAVREK_DBUS_DAEMON ", "
                      << MAVREK_DBUSMOCK_PYTHON << "): run scripts/setup-debian.sh";
        return;
    }
    std::string config = kConfig;
    // Replaces eight characters, the length of @SOCKET@, with the socket path inside the temporary
    // folder.
    config.replace(config.find("@SOCKET@"), 8, (folder_ / "system_bus_socket").string());
    std::ofstream(folder_ / "bus.conf") << config;
    Spawn({MAVREK_DBUS_DAEMON, "--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--nopidfile"},
          "dbus-daemon");
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    // Polls every 10 ms for the socket file; the same 20 s deadline then also bounds the
    // connection attempts below.
    while (!std::filesystem::exists(folder_ / "system_bus_socket") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // The socket is made before the daemon listens on it: the mocks start once it answers.
    for (sd_bus* bus = nullptr; bus == nullptr;) {
        bus = Connect();
        if (bus != nullptr) {
            sd_bus_flush_close_unref(bus);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the private bus did not answer: " << ReadText(folder_ / "dbus-daemon.err");
            return;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    // Services start one at a time, and each must own its name before the next starts; on the
    // first failure the constructor returns with ready_ still false, and the children already
    // started are still stopped by the destructor.
    for (const Service service : services) {
        const bool logind = service == Service::Logind;
        std::vector<std::string> arguments{MAVREK_DBUSMOCK_PYTHON, "-m", "dbusmock", "--system", "--template",
                                           logind ? "logind" : "upower"};
        // Only the logind mock logs its calls, to the file LogindCalls reads back.
        if (logind) arguments.insert(arguments.end(), {"--logfile", (folder_ / "logind-calls.log").string()});
        Spawn(arguments, logind ? "logind" : "upower");
        if (!WaitForName(logind ? "org.freedesktop.login1" : "org.freedesktop.UPower")) {
            ADD_FAILURE() << "the " << (logind ? "logind" : "upower") << " mock did not start: "
                          << ReadText(folder_ / (std::string(logind ? "logind" : "upower") + ".err"));
            return;
        }
    }
    ready_ = true;
}

// children_ holds pids in spawn order, the daemon first, so walking it backwards reaches the mocks
// before the bus; each child is reaped before the next is signalled.
PrivateSystemBus::~PrivateSystemBus() {
    // The mocks first, then the bus they are on.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        ::kill(*it, SIGTERM);
        int status = 0;
        ::waitpid(*it, &status, 0);
    }
}

pid_t PrivateSystemBus::Spawn(const std::vector<std::string>& arguments, const std::string& name) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin comes from /dev/null, and its stdout and stderr go to name.out and
    // name.err in the folder, truncated at each start; the .err files are quoted in failure
    // messages.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = (folder_ / (name + ".out")).string();
    const std::string err = (folder_ / (name + ".err")).string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child gets only these two variables, so dbusmock's --system option reaches the private
    // bus and never the machine's.
    std::vector<std::string> environment{"DBUS_SYSTEM_BUS_ADDRESS=" + Address(), "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so arguments[0] must be a full path; a failed start is
    // recorded as a test failure and its pid is not kept.
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        ADD_FAILURE() << "cannot start " << arguments[0];
        return -1;
    }
    children_.push_back(pid);
    return pid;
}

sd_bus* PrivateSystemBus::Connect() const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    const std::string address = Address();
    sd_bus_set_address(bus, address.c_str());
    // Marks the connection as a bus client so it greets the daemon before making calls; a refused
    // or failed start gives null, which callers treat as not ready yet.
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

bool PrivateSystemBus::WaitForName(const char* name) const {
    // The daemon makes its socket before it listens on it: a connection refused in between is
    // tried again, within the same bound.
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    // Connection attempts and name checks share one 20 s deadline, each retried every 20 ms.
    sd_bus* bus = Connect();
    while (bus == nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        bus = Connect();
    }
    if (bus == nullptr) return false;
    bool owned = false;
    while (!owned && std::chrono::steady_clock::now() < deadline) {
        BusCall call;
        int has = 0;
        // A failed call or an unreadable reply counts as not owned yet and is tried again.
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &call.error, &call.reply, "s", name) >= 0 &&
            sd_bus_message_read(call.reply, "b", &has) >= 0) {
            owned = has != 0;
        }
        if (!owned) std::this_thread::sleep_for(20ms);
    }
    sd_bus_flush_close_unref(bus);
    return owned;
}

std::vector<std::string> PrivateSystemBus::LogindCalls() const {
    return Lines(ReadText(folder_ / "logind-calls.log"));
}

// Asks logind at least once; gives true as soon as the list is empty, false once the bound has
// passed with inhibitors still listed.
bool PrivateSystemBus::NoInhibitorWithin(std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!ListInhibitors().empty()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<Inhibitor> PrivateSystemBus::ListInhibitors() const {
    std::vector<Inhibitor> found;
    sd_bus* bus = Connect();
    if (bus == nullptr) {
        ADD_FAILURE() << "cannot connect to the private bus";
        return found;
    }
    BusCall call;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "ListInhibitors", &call.error, &call.reply, "") < 0) {
        ADD_FAILURE() << "ListInhibitors failed: " << (call.error.message ? call.error.message : "");
    } else if (sd_bus_message_enter_container(call.reply, 'a', "(ssssuu)") >= 0) {
        const char *what, *who, *why, *mode;
        std::uint32_t uid, pid;
        while (sd_bus_message_read(call.reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
            found.push_back({what, who, why, mode});
        }
    }
    sd_bus_flush_close_unref(bus);
    return found;
}

void PrivateSystemBus::SetUPower(bool onBattery, bool batteryPresent, std::uint32_t type, double percentage) const {
    sd_bus* bus = Connect();
    if (bus == nullptr) {
        ADD_FAILURE() << "cannot connect to the private bus";
        return;
    }
    constexpr const char* kService = "org.freedesktop.UPower";
    constexpr const char* kDisplay = "/org/freedesktop/UPower/devices/DisplayDevice";
    constexpr const char* kDevice = "org.freedesktop.UPower.Device";
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // OnBattery is set on the UPower manager object and the rest on its display device; the chain
    // stops at the first refused property, so error holds that property's message.
    const bool set =
        sd_bus_set_property(bus, kService, "/org/freedesktop/UPower", kService, "OnBattery", &error, "b", onBattery) >= 0 &&
        sd_bus_set_property(bus, kService, kDisplay, kDevice, "IsPresent", &error, "b", batteryPresent) >= 0 &&
        sd_bus_set_property(bus, kService, kDisplay, kDevice, "Type", &error, "u", type) >= 0 &&
        sd_bus_set_property(bus, kService, kDisplay, kDevice, "Percentage", &error, "d", percentage) >= 0;
    if (!set) ADD_FAILURE() << "cannot set UPower's properties: " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
}

}  // namespace testing_support
