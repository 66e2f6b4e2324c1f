// What the logic does to the window through the Shell: message boxes, waiting for ticks, the
// progress bar, the drive list, the system menu, closing and ending.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>

#include "FormRig.h"

namespace gui_tests {
namespace {

// Counts the test events posted to it.
class EventCounter : public QObject {
public:
    // Only events of this type are counted; any other type goes to QObject::event, so the counter
    // still handles ordinary events as a plain QObject would.
    static constexpr QEvent::Type kType = QEvent::User;
    int delivered = 0;
    bool event(QEvent* e) override {
        if (e->type() != kType) return QObject::event(e);
        // Returning true marks the test event as handled, so it does not reach the base class.
        ++delivered;
        return true;
    }
    // The event is queued, not sent. It arrives only when someone processes posted events, so a
    // later count of 0 or 1 shows whether a call ran the event loop.
    void Post() { QCoreApplication::postEvent(this, new QEvent(kType)); }
};

// --- Message boxes -----------------------------------------------------------------------

struct BoxCase {
    // Used as the test's name, by PrintTo and by the name lambda of INSTANTIATE_TEST_SUITE_P, so
    // it may hold only letters, digits and underscores.
    const char* name;
    platform::MessageBox box;
    // The button the answerer presses; answer is what ShowMessage must return for it.
    QMessageBox::StandardButton press;
    platform::MessageAnswer answer;
    // caption, icon and buttons are what the box must have been shown with, compared with what the
    // answerer recorded.
    const char* caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

// Googletest prints a parameter in failure messages through this; printing the name alone keeps
// the output short.
void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class MessageBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxTest, ShowsTheBoxAndReturnsThePressedButton) {
    const BoxCase& c = GetParam();
    FormRig rig;
    app::TForm1& form = rig.Build();
    // Clearing drops anything recorded while the window was built, so the size check below counts
    // only this box.
    rig.answerer.seen.clear();
    rig.answerer.Then(c.press);

    EXPECT_EQ(form.ShowMessage(c.box), c.answer);
    ASSERT_EQ(rig.answerer.seen.size(), 1u);
    const SeenBox& seen = rig.answerer.seen[0];
    EXPECT_EQ(seen.text, QString::fromStdString(c.box.text));
    EXPECT_EQ(seen.caption, QString::fromLatin1(c.caption));
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_EQ(seen.buttons, c.buttons);
    // PlainText means markup in the message is shown literally, as the MarkupShownAsText case
    // checks.
    EXPECT_EQ(seen.format, Qt::PlainText);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, MessageBoxTest,
    ::testing::Values(
        BoxCase{"ErrorGetsTheDefaultCaption", platform::ErrorBox("The device does not match with this FW !!! "),
                QMessageBox::Ok, platform::MessageAnswer::Ok, "Error", QMessageBox::NoIcon, QMessageBox::Ok},
        BoxCase{"InformationTwoLines",
                platform::InformationBox("The device update has completed successfully.\nPlease re-boot your computer."),
                QMessageBox::Ok, platform::MessageAnswer::Ok, "Tolvane", QMessageBox::Information, QMessageBox::Ok},
        BoxCase{"QuestionYes", platform::QuestionBox("The FW is the same as previous one. Do you want to continue?"),
                QMessageBox::Yes, platform::MessageAnswer::Yes, "Tolvane", QMessageBox::Information,
                QMessageBox::Yes | QMessageBox::No},
        BoxCase{"QuestionNo", platform::QuestionBox("The FW is older than previous one. Do you want to continue?"),
                QMessageBox::No, platform::MessageAnswer::No, "Tolvane", QMessageBox::Information,
                QMessageBox::Yes | QMessageBox::No},
        BoxCase{"MarkupShownAsText", platform::ErrorBox("<b>not bold</b> & <i>plain</i>"), QMessageBox::Ok,
                platform::MessageAnswer::Ok, "Error", QMessageBox::NoIcon, QMessageBox::Ok}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing a box with Escape answers No to a question and OK to anything else.
TEST(Shell, EscapeAnswersNoToAQuestionAndOkOtherwise) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    // One Escape is queued per box, used in the order the boxes appear.
    rig.answerer.ThenEscape().ThenEscape();
    EXPECT_EQ(form.ShowMessage(platform::QuestionBox("Continue?")), platform::MessageAnswer::No);
    EXPECT_EQ(form.ShowMessage(platform::ErrorBox("Failed")), platform::MessageAnswer::Ok);
}

// --- WaitTicks ---------------------------------------------------------------------------

TEST(WaitTicks, ZeroOrLessReturnsWithoutHandlingEvents) {
    FormRig rig;
    app::TForm1& form = rig.Build(20ms);
    // Covers zero, the first negative value and the most negative value, so no negative count is
    // taken as a long wait.
    for (const std::int32_t ticks : {0, -1, INT32_MIN}) {
        EventCounter counter;
        counter.Post();
        form.WaitTicks(ticks);
        // Still 0 right after the call: WaitTicks did not process events for these counts.
        EXPECT_EQ(counter.delivered, 0) << ticks;
        // The timer that Build started is stopped even when no tick is waited for.
        EXPECT_FALSE(form.Timer1->isActive()) << ticks;
        // The event was only queued, not lost: processing events now delivers it.
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.delivered, 1) << ticks;
    }
}

TEST(WaitTicks, CountsTicksWhileEventsAreHandled) {
    FormRig rig;
    app::TForm1& form = rig.Build(20ms);
    ASSERT_TRUE(form.Timer1->isActive());  // running since the window was built

    EventCounter counter;
    counter.Post();
    // At 20 ms a tick, two ticks pass while the loop runs, so the queued event is delivered (1),
    // the tick count is 2 and the timer is stopped again afterwards.
    form.WaitTicks(2);
    EXPECT_EQ(counter.delivered, 1);
    EXPECT_EQ(form.Timer1Tag(), 2);
    EXPECT_FALSE(form.Timer1->isActive());

    // A later wait starts the stopped timer again.
    form.WaitTicks(3);
    // 3 and not 2 + 3 = 5: each wait counts its ticks from zero.
    EXPECT_EQ(form.Timer1Tag(), 3);
    EXPECT_FALSE(form.Timer1->isActive());
}

TEST(WaitTicks, HandlersRunDuringTheWait) {
    FormRig rig("");
    app::TForm1& form = rig.Build(20ms);
    // A zero-delay shot runs only once events are processed, which first happens inside WaitTicks.
    // The five clicks therefore reach eUpdate's handlers during the wait, and bbFlash must be
    // enabled when it ends.
    QTimer::singleShot(0, form.eUpdate, [&form] {
        for (int i = 0; i < 5; ++i) QTest::mouseClick(form.eUpdate, Qt::LeftButton);
    });
    form.WaitTicks(2);
    EXPECT_TRUE(form.bbFlash->isEnabled());
}

// --- Progress bar and buttons ------------------------------------------------------------

TEST(Shell, PrepareProgressSetsTheRangeAndKeepsThePosition) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    form.SetProgressPosition(30);
    // PrepareProgress sets the range to 0..60 without resetting the value, so 30 stays.
    form.PrepareProgress();
    EXPECT_EQ(form.ProgressBar1->minimum(), 0);
    EXPECT_EQ(form.ProgressBar1->maximum(), 60);
    EXPECT_EQ(form.ProgressBar1->value(), 30);
    form.SetProgressPosition(48);
    EXPECT_EQ(form.ProgressBar1->value(), 48);
    // 60 is the top of the range and is shown as is.
    form.SetProgressPosition(60);
    EXPECT_EQ(form.ProgressBar1->value(), 60);
}

TEST(Shell, ButtonsAndPanelFollowTheLogic) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    form.SetControlsVisible(true);
    EXPECT_FALSE(form.pCtrl->isHidden());
    // SetUpdateEnabled drives bbFlash.
    form.SetUpdateEnabled(false);
    form.SetExitEnabled(false);
    EXPECT_FALSE(form.bbFlash->isEnabled());
    EXPECT_FALSE(form.btnExit->isEnabled());
    form.SetExitEnabled(true);
    EXPECT_TRUE(form.btnExit->isEnabled());
}

// --- Drive list --------------------------------------------------------------------------

TEST(DriveList, LinesKeepTheirTextAndNothingIsSelectedUntilAsked) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    form.AddDriveLine("ORB     DVD-RW DRIVE    UB10");
    // The explicit length of 13 (6 + 1 + 2 + 4) keeps the byte above 0x7F. The expected text built
    // with fromLatin1 shows that each byte becomes one character.
    form.AddDriveLine(std::string_view("VENDOR\xE9  NAME", 13));
    form.AddDriveLine("TRAILING BLANKS   ");

    ASSERT_EQ(form.cbDrv->count(), 3);
    // Adding lines selects none of them.
    EXPECT_EQ(form.SelectedDriveLine(), -1);
    EXPECT_EQ(form.cbDrv->itemText(0), QStringLiteral("ORB     DVD-RW DRIVE    UB10"));
    EXPECT_EQ(form.cbDrv->itemText(1), QString::fromLatin1("VENDOR\xE9  NAME"));
    EXPECT_EQ(form.cbDrv->itemText(2), QStringLiteral("TRAILING BLANKS   "));

    form.SelectDriveLine(1);
    EXPECT_EQ(form.SelectedDriveLine(), 1);
    form.SetDriveLine(1, "ORB     DVD-RW DRIVE    UB12");
    EXPECT_EQ(form.cbDrv->itemText(1), QStringLiteral("ORB     DVD-RW DRIVE    UB12"));
    // An index past the end (7 of 3) is ignored: no line is added and none changes.
    form.SetDriveLine(7, "no such line");
    EXPECT_EQ(form.cbDrv->count(), 3);

    form.SelectDriveLine(5);
    EXPECT_EQ(form.SelectedDriveLine(), -1);
    form.SetDriveListVisible(false);
    EXPECT_TRUE(form.cbDrv->isHidden());
}

TEST(DriveList, SelectingFromCodeOnEmptyListSelectsNothing) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    // On an empty list, index 0 is also out of range and leaves nothing selected.
    form.SelectDriveLine(0);
    EXPECT_EQ(form.SelectedDriveLine(), -1);
}

// With two drives found, the default drive is the last that answered; a selection made by
// the program leaves the current drive alone, a selection made by the user changes it.
TEST(DriveList, OnlyTheUsersChoiceRunsTheChangeHandler) {
    FormRig rig;
    rig.answerer.Then(QMessageBox::No);  // the administrator prompt
    TwoDriveLayer layer;
    update::UpdaterOptions options;
    options.layer = &layer;
    app::TForm1& form = rig.Build(app::TForm1::kTick, options);
    ASSERT_EQ(form.cbDrv->count(), 2);
    // Of the two drives, the last (index 1) is current after building.
    ASSERT_EQ(form.Logic().transport.CurrentDrive, 1);
    EXPECT_EQ(form.cbDrv->itemText(0), QStringLiteral("ORB     DVD-RW DRIVE 0  UB10"));

    // Selecting from code changes the list but not the transport's current drive.
    form.SelectDriveLine(0);
    EXPECT_EQ(form.Logic().transport.CurrentDrive, 1);

    form.SelectDriveLine(1);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::keyClick(form.cbDrv, Qt::Key_Up);
    EXPECT_EQ(form.SelectedDriveLine(), 0);
    // A user change does reach the handler, which sets the current drive to the chosen line.
    EXPECT_EQ(form.Logic().transport.CurrentDrive, 0);
}

// --- System menu, close and quit ---------------------------------------------------------

TEST(SystemMenu, HidingRemovesMenuCloseAndMinimizeAndKeepsTheWindowInPlace) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Kept to check that changing the window flags does not move the window.
    const QPoint position = form.pos();

    form.HideSystemMenu();
    EXPECT_FALSE(form.SystemMenuShown());
    Qt::WindowFlags flags = form.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    // Stays-on-top and the title survive the hiding; only the menu, close and minimise hints go.
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.pos(), position);

    form.ShowSystemMenu();
    EXPECT_TRUE(form.SystemMenuShown());
    flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    // Showing the menu again does not add a maximise button.
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.pos(), position);
}

TEST(SystemMenu, HiddenWindowStaysHidden) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    form.HideSystemMenu();
    form.ShowSystemMenu();
    // Toggling the menu on a window never shown does not show it.
    EXPECT_FALSE(form.isVisible());
}

bool SendDesktopClose(app::TForm1& form) {
    QCloseEvent event;
    // The spontaneous mark makes the event look like a close from the window system rather than
    // from the program.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(&form, &event);  // sendEvent would clear the mark
    // Accepted means the window agreed to close.
    return event.isAccepted();
}

TEST(Close, DesktopCloseEndsTheProgramWhileTheSystemMenuShows) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    // With the system menu shown, a close from the desktop is accepted and asks the program to
    // end.
    EXPECT_TRUE(SendDesktopClose(form));
    EXPECT_TRUE(form.QuitRequested());
}

TEST(Close, DesktopCloseIsRefusedWhileTheSystemMenuIsHidden) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    form.HideSystemMenu();
    // With the menu hidden, the same close is refused and no end is asked for.
    EXPECT_FALSE(SendDesktopClose(form));
    EXPECT_FALSE(form.QuitRequested());
}

// The download's close request goes through even without the system menu.
TEST(Close, ProgramsOwnCloseRequestAlwaysCloses) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.HideSystemMenu();
    // The program's own request closes the window even with the menu hidden.
    form.RequestWindowClose();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.QuitRequested());
}

TEST(Close, ExitButtonEndsTheProgram) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    // The controls are shown first so that the exit button can take the click.
    form.SetControlsVisible(true);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.btnExit, Qt::LeftButton);
    EXPECT_TRUE(form.QuitRequested());
}

}  // namespace
}  // namespace gui_tests
