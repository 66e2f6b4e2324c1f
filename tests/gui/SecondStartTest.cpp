// Real mavrek processes started side by side: a second start ends at once with code 0 and the
// first keeps running, also after a first copy was killed, and of two copies started at the
// same moment exactly one stays, also where the runtime folder is too deep for the socket that
// brings the first forward. Each copy runs from a private folder without a drive
// library beside it (so it shows "Initialize ASPI fail ..." and keeps running), on the
// offscreen platform, with its runtime and temporary folders inside the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include "ModalAnswerer.h"
#include "app/qt/SingleInstanceGuard.h"

namespace gui_tests {
namespace {

using app::SingleInstanceGuard;

constexpr int kStartWaitMs = 20000;

class SecondStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        program_ = folder_.filePath(QStringLiteral("mavrek"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(MAVREK_PROGRAM), program_)) << MAVREK_PROGRAM;
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The runtime folder is a private one of the test's; the program's own file lies
        // beside it.
        const QString runtime = folder_.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkdir(runtime));
        ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment_.insert(QStringLiteral("XDG_CACHE_HOME"), folder_.filePath(QStringLiteral("cache")));
        environment_.insert(QStringLiteral("TMPDIR"), folder_.path());
        // Each run writes its log there, not into the user's own state folder.
        environment_.insert(QStringLiteral("XDG_STATE_HOME"), folder_.filePath(QStringLiteral("state")));
        socketPath_ = SingleInstanceGuard::SocketPathIn(runtime + QStringLiteral("/mavrek"));
    }

    void TearDown() override {
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QProcess* Start(const QStringList& arguments = {}) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment_);
        process->setProgram(program_);
        process->setArguments(arguments);
        process->start();
        processes_.push_back(std::move(process));
        return processes_.back().get();
    }

    bool SomeoneListens() const {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        return socket.waitForConnected(1000);
    }

    // Waits until the copy listens for later starts.
    bool Listening(QProcess* process) {
        return WaitUntil([&] { return process->state() == QProcess::NotRunning || SomeoneListens(); }, kStartWaitMs) &&
               process->state() == QProcess::Running;
    }

    static bool EndedCleanly(QProcess* process) {
        return process->state() == QProcess::NotRunning && process->exitStatus() == QProcess::NormalExit &&
               process->exitCode() == 0;
    }

    // Still running a little later.
    static bool KeepsRunning(QProcess* process) { return !process->waitForFinished(300); }

    QTemporaryDir folder_;
    QString program_;
    QString socketPath_;
    QProcessEnvironment environment_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(SecondStartTest, SecondStartEndsAndTheFirstKeepsRunning) {
    QProcess* first = Start();
    ASSERT_TRUE(Listening(first)) << first->readAllStandardError().toStdString();

    QProcess* second = Start();
    ASSERT_TRUE(second->waitForFinished(kStartWaitMs));
    EXPECT_TRUE(EndedCleanly(second)) << second->readAllStandardError().toStdString();
    EXPECT_TRUE(KeepsRunning(first));
}

TEST_F(SecondStartTest, ASecondStartWithABundleSaysTheOpenWindowKeepsItsOwnRelease) {
    QProcess* first = Start();
    ASSERT_TRUE(Listening(first)) << first->readAllStandardError().toStdString();

    // The open window would otherwise be raised and the user left to flash its release.
    QProcess* second = Start({QStringLiteral("--release"), folder_.filePath(QStringLiteral("bundle"))});
    ASSERT_TRUE(second->waitForFinished(kStartWaitMs));
    EXPECT_EQ(second->exitCode(), 2);
    const std::string error = second->readAllStandardError().toStdString();
    EXPECT_NE(error.find("another mavrek window is open"), std::string::npos) << error;
    EXPECT_NE(error.find("is not used"), std::string::npos) << error;
    EXPECT_TRUE(KeepsRunning(first));
}

TEST_F(SecondStartTest, CopyKilledWithoutCleanUpLeavesItsPlaceToTheNext) {
    QProcess* first = Start();
    ASSERT_TRUE(Listening(first));
    first->kill();  // SIGKILL: the socket file stays behind
    ASSERT_TRUE(first->waitForFinished(5000));
    ASSERT_TRUE(QFileInfo::exists(socketPath_));

    QProcess* next = Start();
    ASSERT_TRUE(Listening(next)) << next->readAllStandardError().toStdString();
    EXPECT_TRUE(KeepsRunning(next));

    QProcess* another = Start();
    ASSERT_TRUE(another->waitForFinished(kStartWaitMs));
    EXPECT_TRUE(EndedCleanly(another));
    EXPECT_TRUE(KeepsRunning(next));
}

// The socket's path would be too long: the first copy says that it cannot be brought forward,
// and a second start still ends at once, leaving the first running.
TEST_F(SecondStartTest, ARuntimeFolderTooDeepForTheSocketStillKeepsOneCopy) {
    QString deep = folder_.path();
    for (int i = 0; i < 3; ++i) deep += QStringLiteral("/") + QString(60, QChar('a' + i));
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(QFile::setPermissions(deep, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), deep);

    QProcess* first = Start();
    first->setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(WaitUntil([&] { return first->state() == QProcess::NotRunning ||
                                       first->peek(4096).contains("cannot bring this window forward"); },
                          kStartWaitMs));
    ASSERT_EQ(first->state(), QProcess::Running) << first->readAllStandardError().toStdString();

    QProcess* second = Start();
    ASSERT_TRUE(second->waitForFinished(kStartWaitMs));
    EXPECT_TRUE(EndedCleanly(second)) << second->readAllStandardError().toStdString();
    EXPECT_TRUE(second->readAllStandardError().contains("another mavrek is running"));
    EXPECT_TRUE(KeepsRunning(first));
}

// Several rounds, each after the previous survivor was killed, so that the race also meets a
// dead copy's socket.
TEST_F(SecondStartTest, TwoStartedTogetherLeaveExactlyOneRunning) {
    for (int round = 0; round < 3; ++round) {
        QProcess* a = Start();
        QProcess* b = Start();
        ASSERT_TRUE(WaitUntil([&] { return a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning; },
                              kStartWaitMs))
            << "round " << round << ": both still running";
        QProcess* ended = a->state() == QProcess::NotRunning ? a : b;
        QProcess* survivor = ended == a ? b : a;
        EXPECT_TRUE(EndedCleanly(ended)) << "round " << round;
        EXPECT_TRUE(KeepsRunning(survivor)) << "round " << round;
        EXPECT_TRUE(SomeoneListens()) << "round " << round;

        survivor->kill();
        ASSERT_TRUE(survivor->waitForFinished(5000));
    }
}

}  // namespace
}  // namespace gui_tests
