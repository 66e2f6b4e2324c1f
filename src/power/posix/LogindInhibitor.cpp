// Sleep and shutdown held off through logind: an inhibitor in "block" mode lives as long as
// the file descriptor logind hands out, so closing it (or the process ending, however it ends)
// lets go of it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "power/SystemSleep.h"
#include "power/posix/SystemBus.h"

namespace power {

namespace {

// Besides sleep and shutdown, the idle action and the keys and lid that would start them.
constexpr const char* kWhat =
    "sleep:shutdown:idle:handle-lid-switch:handle-suspend-key:handle-hibernate-key:handle-power-key";
constexpr const char* kWho = "Mavrek";
constexpr const char* kWhy = "Updating drive firmware";
constexpr const char* kMode = "block";

class LogindInhibitor final : public Inhibition {
public:
    explicit LogindInhibitor(int fd) : fd_(fd) {}
    ~LogindInhibitor() override { ::close(fd_); }
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

private:
    int fd_;
};

}  // namespace

SleepHold HoldOffSystemSleep() {
    std::string why;
    const bus::Bus systemBus = bus::OpenSystemBus(why);
    if (!systemBus) return {nullptr, why};
    bus::CallError error;
    sd_bus_message* replied = nullptr;
    const int code = sd_bus_call_method(systemBus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", "Inhibit", error.get(), &replied, "ssss",
                                        kWhat, kWho, kWhy, kMode);
    const bus::Message reply(replied);
    if (code < 0) return {nullptr, "logind took no inhibitor (" + error.Text(code) + ")"};
    int fd = -1;
    const int read = sd_bus_message_read(reply.get(), "h", &fd);
    if (read < 0) return {nullptr, "logind's reply to Inhibit carried no file descriptor (" + error.Text(read) + ")"};
    // The descriptor belongs to the reply, which goes now: the hold keeps a copy of its own.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return {nullptr, "the inhibitor's file descriptor could not be kept (" + error.Text(-errno) + ")"};
    return {std::make_unique<LogindInhibitor>(own), std::string("logind inhibitor (") + kWhat + ", " + kMode + ")"};
}

}  // namespace power
