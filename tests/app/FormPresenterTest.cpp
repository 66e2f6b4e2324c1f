// Form1's presenter without a toolkit: the form's start, the handlers' exceptions, the close
// rule, and the count of a wait's ticks.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptedShell.h"
#include "TestPackage.h"
#include "app/FormPresenter.h"
#include "app/WindowTexts.h"
#include "messages/Texts.h"

namespace {

using platform::MessageAnswer;

// No drive library at this path: the preparation ends at its first step.
update::UpdaterOptions WithoutLibrary() {
    update::UpdaterOptions options;
    options.transport.libraryPath = "/nonexistent/mavrek-tests/wnaspi32.so";
    return options;
}

// The form's side of a window, writing what it is told into the Shell's record, so that the
// order of the form's and the logic's steps shows in one list.
class RecordingView : public app::FormView {
public:
    explicit RecordingView(testing_support::ScriptedShell& shell) : shell_(shell) {}

    void SetCaption(std::string_view text) override { shell_.events.push_back("caption " + std::string(text)); }
    void SetVersionText(std::string_view text) override { shell_.events.push_back("version " + std::string(text)); }
    bool SystemMenuShown() const override { return systemMenuShown; }
    void ShowCurrentException() override {
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception& error) {
            shownExceptions.push_back(error.what());
        }
    }

    bool systemMenuShown = true;
    std::vector<std::string> shownExceptions;

private:
    testing_support::ScriptedShell& shell_;
};

// A window whose Update button cannot be enabled: the handler that enables it fails.
class BrokenUpdateShell : public testing_support::ScriptedShell {
public:
    void SetUpdateEnabled(bool enabled) override {
        if (enabled) throw std::runtime_error("the button is gone");
        ScriptedShell::SetUpdateEnabled(enabled);
    }
};

template <typename Shell = testing_support::ScriptedShell>
struct PresenterRig {
    explicit PresenterRig(std::string_view targetVersion = "ub12") : package(targetVersion) {}

    testing_support::TestPackage package;
    Shell shell;
    RecordingView view{shell};
    app::FormPresenter presenter{shell, view, package.Bytes(), WithoutLibrary(), nullptr};
};

// --- The form's start ------------------------------------------------------------------

struct StartCase {
    const char* targetVersion;
    const char* versionField;
    bool updateEnabled;
};

class StartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartTest, SetsCaptionAndVersionBeforeThePreparationsFirstBox) {
    const StartCase& c = GetParam();
    PresenterRig rig(c.targetVersion);
    rig.shell.Expect(messages::kInitAspiFailed);

    rig.presenter.Start();

    const std::vector<std::string> expected{std::string("caption ") + app::kMainCaption,
                                            std::string("version ") + c.versionField,
                                            std::string("box ") + messages::kInitAspiFailed};
    ASSERT_GE(rig.shell.events.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(rig.shell.events.begin(), rig.shell.events.begin() + 3), expected);
    EXPECT_EQ(rig.shell.updateEnabled, c.updateEnabled);
}

INSTANTIATE_TEST_SUITE_P(FormPresenter, StartTest,
                         ::testing::Values(StartCase{"ub12", "UB12", true},
                                           // No target version: nothing to update to, Update stays off.
                                           StartCase{"", "", false}));

// --- Handlers ----------------------------------------------------------------------------

TEST(FormPresenterHandlers, AnEscapingExceptionIsShownAndEndsTheProgram) {
    PresenterRig<BrokenUpdateShell> rig;
    // The fifth click on the version field enables Update, which fails here.
    for (int click = 0; click < 4; ++click) rig.presenter.eUpdateClick();
    EXPECT_TRUE(rig.view.shownExceptions.empty());
    EXPECT_EQ(rig.shell.quitRequests, 0);

    rig.presenter.eUpdateClick();
    EXPECT_EQ(rig.view.shownExceptions, std::vector<std::string>{"the button is gone"});
    EXPECT_EQ(rig.shell.quitRequests, 1);
}

// --- Closing -----------------------------------------------------------------------------

struct CloseCase {
    const char* name;
    bool fromDesktop;
    bool systemMenuShown;
    bool goesThrough;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class CloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseTest, DesktopClosesAreRefusedOnlyWithoutTheSystemMenu) {
    const CloseCase& c = GetParam();
    PresenterRig rig;
    rig.view.systemMenuShown = c.systemMenuShown;

    EXPECT_EQ(rig.presenter.CloseRequested(c.fromDesktop), c.goesThrough);
    // A close that goes through runs FormClose, which ends the program.
    EXPECT_EQ(rig.shell.quitRequests, c.goesThrough ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(FormPresenter, CloseTest,
                         ::testing::Values(CloseCase{"DesktopWithMenu", true, true, true},
                                           CloseCase{"DesktopDuringUpdate", true, false, false},
                                           CloseCase{"ProgramWithMenu", false, true, true},
                                           CloseCase{"ProgramDuringUpdate", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Waiting for ticks -------------------------------------------------------------------

// One turn of the window's message handling in a scripted wait: how many ticks Timer1 counts
// during it, and how it ends.
struct Turn {
    int ticksCounted;
    app::WaitTurn result = app::WaitTurn::Counting;
};

struct WaitCase {
    const char* name;
    std::int32_t ticks;
    std::vector<Turn> turns;
    std::vector<std::int32_t> told;
    std::size_t turnsTaken;
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class WaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTest, TellsEachTickOnceInOrder) {
    const WaitCase& c = GetParam();
    PresenterRig rig;
    // A wait before leaves Timer1's Tag behind: every wait counts from zero.
    rig.presenter.Timer1Timer();
    rig.presenter.Timer1Timer();

    std::vector<std::int32_t> told;
    std::size_t taken = 0;
    rig.presenter.WaitTicks(c.ticks, [&](std::int32_t tick) { told.push_back(tick); }, [&] {
        if (taken >= c.turns.size()) {
            ADD_FAILURE() << "a turn past the script";
            return app::WaitTurn::Ended;
        }
        const Turn& turn = c.turns[taken++];
        for (int tick = 0; tick < turn.ticksCounted; ++tick) rig.presenter.Timer1Timer();
        return turn.result;
    });

    EXPECT_EQ(told, c.told);
    EXPECT_EQ(taken, c.turnsTaken);
}

using app::WaitTurn;

INSTANTIATE_TEST_SUITE_P(
    FormPresenter, WaitTest,
    ::testing::Values(
        WaitCase{"OneTickPerTurn", 3, {{1}, {1}, {1}}, {1, 2, 3}, 3},
        // Turns that count nothing (other messages) tell nothing.
        WaitCase{"QuietTurns", 2, {{0}, {1}, {0}, {1}}, {1, 2}, 4},
        // A busy turn can count several ticks: each is told once.
        WaitCase{"SeveralTicksInOneTurn", 4, {{1}, {3}}, {1, 2, 3, 4}, 2},
        // Ticks past the wait's length are never told.
        WaitCase{"PastTheEnd", 3, {{5}}, {1, 2, 3}, 1},
        WaitCase{"ElapsedTellsTheRest", 4, {{1}, {0, WaitTurn::Elapsed}}, {1, 2, 3, 4}, 2},
        WaitCase{"EndedTellsNoMore", 4, {{1}, {1, WaitTurn::Ended}}, {1}, 2},
        WaitCase{"NoTicks", 0, {}, {}, 0},
        WaitCase{"NegativeTicks", -3, {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormPresenterWait, WithoutAListenerOnlyCounts) {
    PresenterRig rig;
    int turns = 0;
    rig.presenter.WaitTicks(2, {}, [&] {
        ++turns;
        rig.presenter.Timer1Timer();
        return WaitTurn::Counting;
    });
    EXPECT_EQ(turns, 2);
    EXPECT_EQ(rig.presenter.Timer1Tag(), 2);
}

}  // namespace
