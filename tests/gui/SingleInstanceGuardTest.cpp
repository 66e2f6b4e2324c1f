// The window's single-instance guard within one process: each guard stands for one start of
// the program, all in a private temporary folder.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "ModalAnswerer.h"
#include "app/qt/SingleInstanceGuard.h"

namespace gui_tests {
namespace {

using app::SingleInstanceGuard;

// Each test gets a fresh temporary base folder, removed with the fixture.
class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(base_.isValid());
        // The runtime folder is made private (0700). NoUsableFolderIsNoGuard loosens it to 0755 to
        // see the guard refuse.
        ASSERT_EQ(::mkdir(QFile::encodeName(RuntimeFolder()).constData(), 0700), 0);
    }
    QString RuntimeFolder() const { return base_.filePath(QStringLiteral("run")); }
    platform::InstanceLockPlaces Places() const {
        // The cache folder is named but not made here; creating it is left to the lock.
        return {RuntimeFolder().toStdString(), base_.filePath(QStringLiteral("cache")).toStdString()};
    }
    // The path a guard on this runtime folder is expected to report, taken from the guard's own
    // SocketPathIn under the mavrek subfolder.
    QString SocketPath() const { return SingleInstanceGuard::SocketPathIn(RuntimeFolder() + QStringLiteral("/mavrek")); }
    // Each call stands for one start; the unique_ptr lets a test end that start by resetting it.
    std::unique_ptr<SingleInstanceGuard> Start() { return std::make_unique<SingleInstanceGuard>(Places()); }

    QTemporaryDir base_;
};

bool SomeoneListens(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    // True only if a server accepts the connection within one second.
    return socket.waitForConnected(1000);
}

TEST_F(GuardTest, SecondStartAsksTheFirstToComeForward) {
    auto first = Start();
    ASSERT_EQ(first->Acquire(), SingleInstanceGuard::Start::First);
    EXPECT_EQ(first->SocketPath(), SocketPath());
    QSignalSpy raised(first.get(), &SingleInstanceGuard::raiseRequested);

    auto second = Start();
    EXPECT_EQ(second->Acquire(), SingleInstanceGuard::Start::AnotherRunning);
    // The first copy's signal comes after the second copy's Acquire has returned, so the count is
    // polled.
    EXPECT_TRUE(WaitUntil([&] { return raised.count() == 1; }));

    auto third = Start();
    EXPECT_EQ(third->Acquire(), SingleInstanceGuard::Start::AnotherRunning);
    // Each later start asks again: the count reaches 2.
    EXPECT_TRUE(WaitUntil([&] { return raised.count() == 2; }));
}

TEST_F(GuardTest, EndedFirstLeavesNoSocketAndTheNextStartIsFirst) {
    auto first = Start();
    ASSERT_EQ(first->Acquire(), SingleInstanceGuard::Start::First);
    first.reset();
    // Ending the first copy removes its socket file.
    EXPECT_FALSE(QFileInfo::exists(SocketPath()));

    auto next = Start();
    EXPECT_EQ(next->Acquire(), SingleInstanceGuard::Start::First);
    EXPECT_TRUE(SomeoneListens(SocketPath()));
}

// A copy that was killed leaves its socket file behind; nobody answers there any more.
TEST_F(GuardTest, SocketOfADeadCopyIsReplaced) {
    // The guard's subfolder is made here so that a socket file can be bound where the guard will
    // look.
    ASSERT_EQ(::mkdir(QFile::encodeName(RuntimeFolder() + "/mavrek").constData(), 0700), 0);
    const QByteArray path = QFile::encodeName(SocketPath());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-filled and at most size - 1 bytes are copied, so sun_path stays
    // terminated.
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);  // the file stays, with no one listening
    // The file exists, but the connection is refused.
    ASSERT_FALSE(SomeoneListens(QFile::decodeName(path)));

    auto next = Start();
    EXPECT_EQ(next->Acquire(), SingleInstanceGuard::Start::First);
    // The next start takes over the path and listens on it.
    EXPECT_TRUE(SomeoneListens(QFile::decodeName(path)));
}

// A folder too deep for a socket's address: the lock still keeps one copy running; only the
// request to come forward is lost.
TEST_F(GuardTest, AFolderTooDeepForASocketStillGuards) {
    QString deep = RuntimeFolder();
    for (int i = 0; i < 3; ++i) {
        // Three levels of 60 letters each ('a', 'b', 'c') add over 180 bytes to the path.
        deep += QStringLiteral("/") + QString(60, QChar('a' + i));
        ASSERT_EQ(::mkdir(QFile::encodeName(deep).constData(), 0700), 0);
    }
    const platform::InstanceLockPlaces places{deep.toStdString(), {}};
    SingleInstanceGuard first(places);
    ASSERT_EQ(first.Acquire(), SingleInstanceGuard::Start::First);
    // Confirms the path really is too long for sun_path, so no socket file is made.
    ASSERT_GE(QFile::encodeName(first.SocketPath()).size(), static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)));
    EXPECT_FALSE(QFileInfo::exists(first.SocketPath()));

    SingleInstanceGuard second(places);
    // The lock alone still turns the second start away.
    EXPECT_EQ(second.Acquire(), SingleInstanceGuard::Start::AnotherRunning);
}

// Where no private folder can be had, the guard says so instead of letting the start go on.
TEST_F(GuardTest, NoUsableFolderIsNoGuard) {
    // Opening the runtime folder to others makes it unusable. The cache folder is set below a
    // plain file, so it cannot be made either.
    ASSERT_EQ(::chmod(QFile::encodeName(RuntimeFolder()).constData(), 0755), 0);
    const QString file = base_.filePath(QStringLiteral("file"));
    QFile(file).open(QIODevice::WriteOnly);
    SingleInstanceGuard guard({RuntimeFolder().toStdString(), (file + QStringLiteral("/cache")).toStdString()});
    EXPECT_EQ(guard.Acquire(), SingleInstanceGuard::Start::NoGuard);
    // The problem text names the mode, and on failure it is printed.
    EXPECT_NE(guard.Problem().find("other users have access to it (mode 0755)"), std::string::npos) << guard.Problem();
    EXPECT_TRUE(guard.SocketPath().isEmpty());
}

// A copy that has just taken the lock may not listen yet (or is a headless run that never
// does): a new start keeps trying a little, then ends all the same.
TEST_F(GuardTest, AStartReachesAHolderThatBeginsToListenALittleLater) {
    // Takes the lock directly, with no socket listening yet.
    const platform::InstanceLock holder(Places());
    ASSERT_EQ(holder.Status(), platform::InstanceLock::State::Held);

    std::promise<SingleInstanceGuard::Start> outcome;
    // Acquire keeps retrying and blocks, so it runs on its own thread while this one starts
    // listening. The jthread joins when the test ends.
    std::jthread start([&] {
        SingleInstanceGuard guard(Places());
        outcome.set_value(guard.Acquire());
    });
    // Listening begins 300 ms later, within the time the start keeps trying.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QLocalServer listening;
    ASSERT_TRUE(listening.listen(SocketPath()));
    auto result = outcome.get_future();
    EXPECT_EQ(result.get(), SingleInstanceGuard::Start::AnotherRunning);
    ASSERT_TRUE(WaitUntil([&] { return listening.hasPendingConnections(); }));
    QLocalSocket* asked = listening.nextPendingConnection();
    ASSERT_TRUE(WaitUntil([&] { return asked->canReadLine() || asked->state() != QLocalSocket::ConnectedState; }));
    // The start sent the raise request as one line.
    EXPECT_EQ(asked->readLine().trimmed(), QByteArray(SingleInstanceGuard::kRaiseRequest));

    SingleInstanceGuard afterHeadless(Places());
    listening.close();
    // The lock is still held but nobody listens any more; the start ends as AnotherRunning after
    // its retries.
    EXPECT_EQ(afterHeadless.Acquire(), SingleInstanceGuard::Start::AnotherRunning);
}

TEST_F(GuardTest, OtherMessagesAreIgnored) {
    auto first = Start();
    ASSERT_EQ(first->Acquire(), SingleInstanceGuard::Start::First);
    QSignalSpy raised(first.get(), &SingleInstanceGuard::raiseRequested);

    QLocalSocket socket;
    socket.connectToServer(first->SocketPath());
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write("hello\nraise please\n");
    // 200 bytes with no newline, after two lines that are not the raise request.
    socket.write(QByteArray(200, 'x'));
    socket.waitForBytesWritten(1000);
    // A condition that never holds makes this a 200 ms wait for any raise to arrive.
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(raised.count(), 0);
}

TEST(GuardRefusal, TheBoxSaysWhyAndThatNoDriveWasTouched) {
    ModalAnswerer answerer;
    app::RefuseWithoutGuard("the cache folder /x: it belongs to user 4321");
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text,
              QStringLiteral("Mavrek cannot make sure that it is the only copy running (the cache folder /x: it belongs "
                             "to user 4321). No drive has been touched."));
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.seen[0].format, Qt::PlainText);
}

}  // namespace
}  // namespace gui_tests
