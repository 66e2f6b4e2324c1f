#include "app/qt/SingleInstanceGuard.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>

namespace app {

namespace {

constexpr int kLockWaitMs = 10000;
constexpr int kConnectWaitMs = 2000;
constexpr qint64 kLongestRequest = 64;

// A folder of ours that no one else can enter or write: a real folder (not a link), owned
// by this user, without any access for group or others.
bool IsPrivateDirectory(const QByteArray& path, QString* why) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) {
        *why = QStringLiteral("cannot examine it: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *why = QStringLiteral("it is not a folder");
        return false;
    }
    if (info.st_uid != ::getuid()) {
        *why = QStringLiteral("it belongs to another user");
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        *why = QStringLiteral("other users have access to it");
        return false;
    }
    return true;
}

bool MakePrivateDirectory(const QString& directory, QString* why) {
    const QByteArray path = QFile::encodeName(directory);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot create it: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return IsPrivateDirectory(path, why);
}

void Warn(const QString& text) { qWarning("mavrek: %s", qUtf8Printable(text)); }

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(QString directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::AcceptConnections);
}

SingleInstanceGuard::~SingleInstanceGuard() = default;  // closing the server removes its socket

QString SingleInstanceGuard::DefaultDirectory() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QString unused;
    if (runtime.startsWith('/') && IsPrivateDirectory(runtime, &unused)) {
        return DirectoryUnder(QFile::decodeName(runtime));
    }
    QStringList bases{QDir::tempPath()};
    if (const QByteArray home = qgetenv("HOME"); home.startsWith('/')) bases << QFile::decodeName(home) + "/.cache";
    return FirstUsableDirectory(bases);
}

QString SingleInstanceGuard::FirstUsableDirectory(const QStringList& bases) {
    for (const QString& base : bases) {
        const QString directory = DirectoryUnder(base);
        QString unused;
        QDir().mkpath(base);
        if (MakePrivateDirectory(directory, &unused)) return directory;
    }
    return DirectoryUnder(bases.isEmpty() ? QDir::tempPath() : bases.back());
}

QString SingleInstanceGuard::DirectoryUnder(const QString& base) {
    return base + QStringLiteral("/mavrek-") + QString::number(::getuid());
}

QString SingleInstanceGuard::SocketPathIn(const QString& directory) { return directory + QStringLiteral("/instance"); }

QString SingleInstanceGuard::LockPathIn(const QString& directory) { return directory + QStringLiteral("/instance.lock"); }

SingleInstanceGuard::Start SingleInstanceGuard::Acquire() {
    QString why;
    if (!MakePrivateDirectory(directory_, &why)) {
        Warn(QStringLiteral("no single-instance guard: folder %1 is not usable: %2").arg(directory_, why));
        return Start::First;
    }
    const QString socketPath = SocketPath();
    if (QFile::encodeName(socketPath).size() >= static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
        Warn(QStringLiteral("no single-instance guard: socket path too long: %1").arg(socketPath));
        return Start::First;
    }

    // Only one start at a time may look for a running copy and then take its place;
    // otherwise two could both find none and both listen.
    QLockFile lock(LockPathIn(directory_));
    if (!lock.tryLock(kLockWaitMs)) {
        Warn(QStringLiteral("single-instance lock %1 not taken (error %2); going on without it")
                 .arg(lock.fileName())
                 .arg(static_cast<int>(lock.error())));
    }

    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(kConnectWaitMs)) {
        socket.write(kRaiseRequest);
        socket.write("\n");
        socket.waitForBytesWritten(kConnectWaitMs);
        socket.disconnectFromServer();
        return Start::AnotherRunning;
    }

    // Nobody answers: a socket file left there belongs to a copy that died.
    QLocalServer::removeServer(socketPath);
    if (!server_.listen(socketPath)) {
        Warn(QStringLiteral("no single-instance guard: cannot listen on %1: %2").arg(socketPath, server_.errorString()));
    }
    return Start::First;
}

void SingleInstanceGuard::AcceptConnections() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadRequests(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        ReadRequests(socket);
    }
}

void SingleInstanceGuard::ReadRequests(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        if (socket->readLine(kLongestRequest).trimmed() == kRaiseRequest) emit raiseRequested();
    }
    // Anything else that is not a request line is dropped.
    if (socket->bytesAvailable() > kLongestRequest) socket->abort();
}

}  // namespace app
