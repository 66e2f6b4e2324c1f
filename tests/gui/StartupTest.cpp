// The program's start around the window: ending before the message loop, and coming forward
// when a second start asks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "FormRig.h"
#include "app/qt/MainProgram.h"

namespace gui_tests {
namespace {

// "No" to the administrator prompt ends the program while the window is being built: the
// message loop is never entered and the exit code is 0.
TEST(RunMainWindow, AdministratorPromptNoEndsBeforeTheMessageLoop) {
    testing_support::TestPackage package("UB12");
    ModalAnswerer answerer;
    answerer.Then(QMessageBox::No);
    TwoDriveLayer layer;
    update::UpdaterOptions options;
    options.layer = &layer;

    // If the loop were entered, only this timer would end it.
    bool loopRan = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&loopRan] {
        loopRan = true;
        QCoreApplication::quit();
    });
    watchdog.start(5000);

    EXPECT_EQ(app::RunMainWindow(package.Bytes(), app::TForm1::kTick, options), 0);
    EXPECT_FALSE(loopRan);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].caption, QStringLiteral("Tolvane"));
    EXPECT_EQ(answerer.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(answerer.seen[0].text.startsWith(QStringLiteral("User is required to have Administrator rights")));
}

// Exit ends the message loop the window runs in.
TEST(RunMainWindow, ExitEndsTheMessageLoop) {
    testing_support::TestPackage package("UB12");
    ModalAnswerer answerer;  // "Initialize ASPI fail ...": OK
    bool clicked = false;
    QTimer exitLater;
    QObject::connect(&exitLater, &QTimer::timeout, [&clicked] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<app::TForm1*>(window);
            if (form != nullptr && form->isVisible() && !clicked) {
                clicked = true;
                form->btnExitClick();
            }
        }
    });
    exitLater.start(20);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::quit(); });
    watchdog.start(10000);

    EXPECT_EQ(app::RunMainWindow(package.Bytes(), app::TForm1::kTick, WithoutLibrary()), 0);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(watchdog.isActive());
}

// A box shown after the end was asked for is still shown (and the program ends afterwards).
TEST(RunMainWindow, BoxAfterTheEndRequestIsStillShown) {
    testing_support::TestPackage package("UB12");
    ModalAnswerer answerer;
    answerer.Then(QMessageBox::Ok).Then(QMessageBox::Yes);
    bool done = false;
    platform::MessageAnswer answer = platform::MessageAnswer::Ok;
    QTimer actLater;
    QObject::connect(&actLater, &QTimer::timeout, [&done, &answer] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<app::TForm1*>(window);
            if (form != nullptr && form->isVisible() && !done) {
                done = true;
                form->RequestQuit();
                answer = form->ShowMessage(platform::QuestionBox("Shown after the end was asked for"));
            }
        }
    });
    actLater.start(20);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::quit(); });
    watchdog.start(10000);

    EXPECT_EQ(app::RunMainWindow(package.Bytes(), app::TForm1::kTick, WithoutLibrary()), 0);
    ASSERT_TRUE(done);
    EXPECT_EQ(answer, platform::MessageAnswer::Yes);  // answered by the user, not dismissed
    ASSERT_EQ(answerer.seen.size(), 2u);
    EXPECT_EQ(answerer.seen[1].text, QStringLiteral("Shown after the end was asked for"));
    EXPECT_TRUE(watchdog.isActive());
}

TEST(BringForward, RestoresAMinimisedWindow) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    form.showMinimized();
    ASSERT_TRUE(form.isMinimized());
    app::BringForward(&form);
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.isVisible());
}

// While the window is still being built, only its message box is on screen: the window is
// not shown early.
TEST(BringForward, LeavesAWindowNotYetShownHidden) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    app::BringForward(&form);
    EXPECT_FALSE(form.isVisible());
    app::BringForward(nullptr);
}

}  // namespace
}  // namespace gui_tests
