// Keeps a second copy of the program from running for the same user. What keeps it is the
// single-instance lock (platform/InstanceLock.h), held for the whole run. Beside the lock the
// window listens on a local socket, so that a new start can ask it to come forward before it
// ends; where the socket cannot be made (its path too long), the lock guards all the same and
// only that request is lost.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <optional>
#include <string>

#include "platform/InstanceLock.h"

class QLocalSocket;
class QWidget;

namespace app {

class SingleInstanceGuard final : public QObject {
    Q_OBJECT

public:
    enum class Start {
        First,           // this copy holds the lock and runs
        AnotherRunning,  // another copy holds it; it was asked to come forward where it listens
        NoGuard,         // the lock cannot be had (Problem() says why): nothing may be touched
    };

    explicit SingleInstanceGuard(platform::InstanceLockPlaces places = platform::InstanceLockPlacesOfEnvironment(),
                                 QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // Takes the lock, once; never waits for another copy to end.
    Start Acquire();

    // NoGuard: why.
    std::string Problem() const { return lock_ ? lock_->Problem() : std::string(); }
    // The lock, for the run to record itself in; nullptr before Acquire.
    platform::InstanceLock* Lock() { return lock_ ? &*lock_ : nullptr; }
    // Where the window listens (in the lock's folder); empty before Acquire or without a folder.
    QString SocketPath() const;

    static QString SocketPathIn(const QString& folder);
    static constexpr const char* kRaiseRequest = "raise";

signals:
    // A new start asked this copy to bring its window forward.
    void raiseRequested();

private:
    void Listen();
    void AskRunningCopyForward();
    void AcceptConnections();
    void ReadRequests(QLocalSocket* socket);

    platform::InstanceLockPlaces places_;
    std::optional<platform::InstanceLock> lock_;
    QLocalServer server_;
};

// A window start whose lock cannot be had: says why on standard error and in a box; the start
// ends once the box is answered.
void RefuseWithoutGuard(const std::string& problem, QWidget* parent = nullptr);

}  // namespace app
