// The single-instance guard within one process: each guard stands for one start of the
// program, all in a private temporary folder.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "ModalAnswerer.h"
#include "app/qt/SingleInstanceGuard.h"

namespace gui_tests {
namespace {

using app::SingleInstanceGuard;

class GuardTest : public ::testing::Test {
protected:
    QString Directory() const { return SingleInstanceGuard::DirectoryUnder(base_.path()); }
    std::unique_ptr<SingleInstanceGuard> Start() { return std::make_unique<SingleInstanceGuard>(Directory()); }

    QTemporaryDir base_;
};

bool SomeoneListens(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    return socket.waitForConnected(1000);
}

TEST_F(GuardTest, SecondStartAsksTheFirstToComeForward) {
    auto first = Start();
    ASSERT_EQ(first->Acquire(), SingleInstanceGuard::Start::First);
    QSignalSpy raised(first.get(), &SingleInstanceGuard::raiseRequested);

    auto second = Start();
    EXPECT_EQ(second->Acquire(), SingleInstanceGuard::Start::AnotherRunning);
    EXPECT_TRUE(WaitUntil([&] { return raised.count() == 1; }));

    auto third = Start();
    EXPECT_EQ(third->Acquire(), SingleInstanceGuard::Start::AnotherRunning);
    EXPECT_TRUE(WaitUntil([&] { return raised.count() == 2; }));
}

// A guard folder that someone else made in advance (here: one that others can reach into, as
// a folder of another user's would be) must not switch the guard off: the next place is used.
TEST_F(GuardTest, AFolderMadeInAdvanceByOthersIsPassedOver) {
    QTemporaryDir other;
    const QString taken = SingleInstanceGuard::DirectoryUnder(base_.path());
    ASSERT_EQ(::mkdir(QFile::encodeName(taken).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0777), 0);
    const QString chosen = SingleInstanceGuard::FirstUsableDirectory({base_.path(), other.path() + "/cache"});
    EXPECT_EQ(chosen, SingleInstanceGuard::DirectoryUnder(other.path() + "/cache"));

    SingleInstanceGuard first(chosen);
    ASSERT_EQ(first.Acquire(), SingleInstanceGuard::Start::First);
    SingleInstanceGuard second(SingleInstanceGuard::FirstUsableDirectory({base_.path(), other.path() + "/cache"}));
    EXPECT_EQ(second.Acquire(), SingleInstanceGuard::Start::AnotherRunning) << "both starts find the same guard";
}

TEST_F(GuardTest, FolderIsPrivateAndNamedForTheUser) {
    auto first = Start();
    ASSERT_EQ(first->Acquire(), SingleInstanceGuard::Start::First);
    EXPECT_TRUE(first->SocketPath().contains(QString::number(::getuid())));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(Directory()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(GuardTest, EndedFirstLeavesNoSocketAndTheNextStartIsFirst) {
    auto first = Start();
    ASSERT_EQ(first->Acquire(), SingleInstanceGuard::Start::First);
    const QString socket = first->SocketPath();
    first.reset();
    EXPECT_FALSE(QFileInfo::exists(socket));

    auto next = Start();
    EXPECT_EQ(next->Acquire(), SingleInstanceGuard::Start::First);
    EXPECT_TRUE(SomeoneListens(socket));
}

// A copy that was killed leaves its socket file behind; nobody answers there any more.
TEST_F(GuardTest, SocketOfADeadCopyIsReplaced) {
    ASSERT_EQ(::mkdir(QFile::encodeName(Directory()).constData(), 0700), 0);
    const QByteArray path = QFile::encodeName(SingleInstanceGuard::SocketPathIn(Directory()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);  // the file stays, with no one listening
    ASSERT_FALSE(SomeoneListens(QFile::decodeName(path)));

    auto next = Start();
    EXPECT_EQ(next->Acquire(), SingleInstanceGuard::Start::First);
    EXPECT_TRUE(SomeoneListens(QFile::decodeName(path)));
}

// A folder that other users can enter is not trusted: the program runs without the guard
// instead of talking to whoever put a socket there.
TEST_F(GuardTest, FolderOpenToOthersIsNotUsed) {
    const QByteArray directory = QFile::encodeName(Directory());
    ASSERT_EQ(::mkdir(directory.constData(), 0700), 0);
    ASSERT_EQ(::chmod(directory.constData(), 0777), 0);

    auto first = Start();
    EXPECT_EQ(first->Acquire(), SingleInstanceGuard::Start::First);
    EXPECT_FALSE(QFileInfo::exists(first->SocketPath()));
    auto second = Start();
    EXPECT_EQ(second->Acquire(), SingleInstanceGuard::Start::First);
}

// Looking for a running copy and listening are one step under the lock: a start that comes
// while another holds the lock waits, and then finds the copy that took the place.
TEST_F(GuardTest, StartWaitsForTheLockThenFindsTheCopyThatHeldIt) {
    ASSERT_EQ(::mkdir(QFile::encodeName(Directory()).constData(), 0700), 0);
    QLockFile lock(SingleInstanceGuard::LockPathIn(Directory()));
    ASSERT_TRUE(lock.tryLock(0));

    std::promise<SingleInstanceGuard::Start> outcome;
    std::jthread start([&] {
        SingleInstanceGuard guard(Directory());
        outcome.set_value(guard.Acquire());
    });
    auto result = outcome.get_future();
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_FALSE(SomeoneListens(SingleInstanceGuard::SocketPathIn(Directory())));

    // This test takes the place, as a copy starting at the same moment would, and lets go.
    QLocalServer running;
    ASSERT_TRUE(running.listen(SingleInstanceGuard::SocketPathIn(Directory())));
    lock.unlock();
    EXPECT_EQ(result.get(), SingleInstanceGuard::Start::AnotherRunning);
}

TEST_F(GuardTest, OtherMessagesAreIgnored) {
    auto first = Start();
    ASSERT_EQ(first->Acquire(), SingleInstanceGuard::Start::First);
    QSignalSpy raised(first.get(), &SingleInstanceGuard::raiseRequested);

    QLocalSocket socket;
    socket.connectToServer(first->SocketPath());
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write("hello\nraise please\n");
    socket.write(QByteArray(200, 'x'));
    socket.waitForBytesWritten(1000);
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(raised.count(), 0);
}

}  // namespace
}  // namespace gui_tests
