// Keeps a second copy of the program from running for the same user. The running copy listens
// on a local socket in a private folder of the user's; a new start that reaches it asks it to
// come forward and ends. Connecting and listening happen under a lock file beside the socket,
// so that two copies started at the same moment end up with exactly one running.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalSocket;

namespace app {

class SingleInstanceGuard final : public QObject {
    Q_OBJECT

public:
    enum class Start { First, AnotherRunning };

    // `directory` holds the socket and its lock; it is created (private to the user) when
    // missing and refused when it belongs to someone else or others can reach into it.
    explicit SingleInstanceGuard(QString directory = DefaultDirectory(), QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // Asks a running copy to come forward (AnotherRunning) or becomes the running copy
    // (First). A guard that cannot work says why on standard error and lets the program run.
    Start Acquire();

    const QString& Directory() const { return directory_; }
    QString SocketPath() const { return SocketPathIn(directory_); }

    // The user's folder for the guard: mavrek-<uid> in the runtime folder when it is a
    // private one, otherwise in the temporary folder; when that name in the temporary folder
    // is taken by someone else, in the user's cache folder, where no one else can make it.
    static QString DefaultDirectory();
    static QString DirectoryUnder(const QString& base);
    // The first of `bases` whose mavrek-<uid> is ours and private (made when missing), so that
    // a folder another user made in advance cannot switch the guard off; the last one when
    // none is.
    static QString FirstUsableDirectory(const QStringList& bases);
    static QString SocketPathIn(const QString& directory);
    static QString LockPathIn(const QString& directory);

    static constexpr const char* kRaiseRequest = "raise";

signals:
    // A new start asked this copy to bring its window forward.
    void raiseRequested();

private:
    void AcceptConnections();
    void ReadRequests(QLocalSocket* socket);

    QString directory_;
    QLocalServer server_;
};

}  // namespace app
