/*
 * Takes the per-user instance lock. The lock's holder listens on a local socket in the lock's
 * folder, and a later start connects there and sends one raise line. SocketPath comes from the
 * lock's folder, so Acquire must run before either side can use it. Incoming bytes are read line
 * by line, and each trimmed line that equals kRaiseRequest emits raiseRequested.
 */
#include "app/qt/SingleInstanceGuard.h"

#include <sys/un.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QMessageBox>
#include <QThread>
#include <iostream>

#include "app/WindowTexts.h"

namespace app {

namespace {

// A copy that has just taken the lock may not listen yet: a new start keeps trying this long.
constexpr int kReachRunningCopyMs = 3000;
// The deadline is checked only after an attempt. With these numbers, the last attempt may run past
// 3000 ms by up to about 550 ms of waiting and pausing.
constexpr int kConnectWaitMs = 500;
constexpr int kRetryPauseMs = 50;
// This caps one readLine, and also the unread bytes a connection may hold without a newline before
// it is cut.
constexpr qint64 kLongestRequest = 64;

void Warn(const QString& text) { qWarning("mavrek: %s", qUtf8Printable(text)); }

bool FitsASocketAddress(const QString& path) {
    // sun_path must also hold the closing zero, hence strictly less: with Linux's 108-byte
    // sun_path, a path may have at most 107 bytes.
    return QFile::encodeName(path).size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(platform::InstanceLockPlaces places, QObject* parent)
    : QObject(parent), places_(std::move(places)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::AcceptConnections);
}

SingleInstanceGuard::~SingleInstanceGuard() = default;  // closing the server removes its socket

QString SingleInstanceGuard::SocketPathIn(const QString& folder) { return folder + QStringLiteral("/instance"); }

QString SingleInstanceGuard::SocketPath() const {
    if (!lock_ || lock_->Folder().empty()) return {};
    return SocketPathIn(QFile::decodeName(QByteArray::fromStdString(lock_->Folder())));
}

SingleInstanceGuard::Start SingleInstanceGuard::Acquire() {
    lock_.emplace(places_);
    switch (lock_->Status()) {
        case platform::InstanceLock::State::Held:
            Listen();
            return Start::First;
        case platform::InstanceLock::State::HeldByAnother:
            AskRunningCopyForward();
            return Start::AnotherRunning;
        // Unavailable falls through to NoGuard, and Problem() then gives the lock's reason.
        case platform::InstanceLock::State::Unavailable:
            break;
    }
    return Start::NoGuard;
}

void SingleInstanceGuard::Listen() {
    const QString path = SocketPath();
    if (!FitsASocketAddress(path)) {
        Warn(QStringLiteral("a later start cannot bring this window forward: the path of its socket is too long (%1)")
                 .arg(path));
        return;
    }
    // Only the holder of the lock gets here: a socket file left there is a dead copy's.
    QLocalServer::removeServer(path);
    // A failed listen only loses the raise request. The lock stays held, and Acquire still returns
    // First.
    if (!server_.listen(path)) {
        Warn(QStringLiteral("a later start cannot bring this window forward: cannot listen on %1: %2")
                 .arg(path, server_.errorString()));
    }
}

void SingleInstanceGuard::AskRunningCopyForward() {
    const QString path = SocketPath();
    if (FitsASocketAddress(path)) {
        const QDeadlineTimer deadline(kReachRunningCopyMs);
        do {
            QLocalSocket socket;
            socket.connectToServer(path);
            if (socket.waitForConnected(kConnectWaitMs)) {
                // One request line per start. On the holder's side, the trimmed line is compared
                // whole, so the newline is needed for canReadLine to see it.
                socket.write(kRaiseRequest);
                socket.write("\n");
                socket.waitForBytesWritten(kConnectWaitMs);
                socket.disconnectFromServer();
                return;
            }
            // There is no listener yet, or no socket file, so the start pauses briefly and tries
            // again.
            QThread::msleep(kRetryPauseMs);
        } while (!deadline.hasExpired());
    }
    // Reached when the path is too long or the deadline passed. Acquire still reports
    // AnotherRunning.
    Warn(QStringLiteral("another mavrek is running (perhaps updating a drive from a terminal) and cannot be brought "
                        "forward; this one ends without touching any drive"));
}

void SingleInstanceGuard::AcceptConnections() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // readyRead covers bytes that arrive later. The direct call below reads whatever was
        // already buffered when the connection was taken.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadRequests(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        ReadRequests(socket);
    }
}

void SingleInstanceGuard::ReadRequests(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        // A line longer than the cap is read in pieces, none of which equals the request.
        if (socket->readLine(kLongestRequest).trimmed() == kRaiseRequest) emit raiseRequested();
    }
    // Anything else that is not a request line is dropped.
    if (socket->bytesAvailable() > kLongestRequest) socket->abort();
}

void RefuseWithoutGuard(const std::string& problem, QWidget* parent) {
    const std::string text = NoGuardText(problem);
    // Written and flushed before the modal box, so the reason is on standard error while the box
    // waits.
    std::cerr << "mavrek: " << text << "\n" << std::flush;
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), QString::fromStdString(text),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace app
