/*
 * Implements a test double of the platform shell. Each call records its effect in public fields
 * and usually appends a short line to `events`, so a test can check both the final state and the
 * order of calls. Message boxes are answered from a first-in, first-out script filled by Expect. A
 * box the script lacks, a text mismatch, or a scripted box never shown makes the test fail. Hooks
 * let a test run its own code at a message pump, a shown box or a close request.
 */
#include "ScriptedShell.h"

#include <gtest/gtest.h>

#include <thread>

namespace testing_support {

std::string Describe(const platform::MessageBox& box) {
    return "\"" + box.text + "\" caption " + (box.caption ? "\"" + *box.caption + "\"" : std::string("(none)"));
}

ScriptedShell::~ScriptedShell() {
    // Scripted boxes still queued when the shell is destroyed each add one failure, so a test that
    // ends early cannot pass silently.
    for (const auto& left : script_) ADD_FAILURE() << "expected box never shown: \"" << left.text << "\"";
}

ScriptedShell& ScriptedShell::Expect(std::string text, platform::MessageAnswer answer) {
    script_.push_back({std::move(text), answer});
    return *this;
}

platform::MessageAnswer ScriptedShell::ShowMessage(const platform::MessageBox& box) {
    boxes.push_back(box);
    events.push_back("box " + box.text);
    if (onMessage) onMessage(box);
    // With nothing scripted, the box is recorded and reported as a failure, and the logic under
    // test is answered No.
    if (script_.empty()) {
        ADD_FAILURE() << "unexpected box " << Describe(box);
        return platform::MessageAnswer::No;
    }
    // The front entry is copied out before pop_front destroys it, and the answer comes from the
    // script even when the text check fails.
    const Expected expected = script_.front();
    script_.pop_front();
    EXPECT_EQ(box.text, expected.text);
    return expected.answer;
}

void ScriptedShell::ProcessMessages() {
    ++messagePumps;
    if (onProcessMessages) onProcessMessages();
}

void ScriptedShell::WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick) {
    waits.push_back(ticks);
    events.push_back("wait " + std::to_string(ticks));
    // The sleep takes tickLength times ticks, so the default of zero costs no time. With 5 ms and
    // 20 ticks it sleeps 100 ms, then runs the pump hook once, and only after that reports ticks 1
    // through 20.
    if (ticks > 0) std::this_thread::sleep_for(tickLength * ticks);
    if (ticks > 0 && onProcessMessages) onProcessMessages();
    if (eachTick) {
        for (std::int32_t tick = 1; tick <= ticks; ++tick) eachTick(tick);
    }
}

void ScriptedShell::PrepareProgress() {
    // The range is fixed at 60 whatever the default of 100 was, so a test can tell whether
    // PrepareProgress ran.
    progressMaximum = 60;
    events.push_back("progress range 60");
}

void ScriptedShell::SetProgressPosition(int position) {
    progressPosition = position;
    progressHistory.push_back(position);
    events.push_back("progress " + std::to_string(position));
}

void ScriptedShell::AddDriveLine(std::string_view text) { lines.emplace_back(text); }

void ScriptedShell::SetDriveLine(int index, std::string_view text) {
    // A failed ASSERT returns from this void method, so an out-of-range index leaves `lines`
    // unchanged and adds no event.
    ASSERT_GE(index, 0);
    ASSERT_LT(static_cast<std::size_t>(index), lines.size());
    lines[static_cast<std::size_t>(index)] = std::string(text);
    events.push_back("line " + std::to_string(index) + " " + std::string(text));
}

void ScriptedShell::SelectDriveLine(int index) {
    // An index outside the current lines clears the selection to -1 instead of failing the test.
    selected = index >= 0 && static_cast<std::size_t>(index) < lines.size() ? index : -1;
}

void ScriptedShell::FocusDriveList() { ++focusRequests; }

void ScriptedShell::HideSystemMenu() {
    systemMenuVisible = false;
    events.push_back("hide system menu");
}

void ScriptedShell::ShowSystemMenu() {
    systemMenuVisible = true;
    events.push_back("show system menu");
}

void ScriptedShell::RequestWindowClose() {
    ++closeRequests;
    events.push_back("close");
    if (onWindowClose) onWindowClose();
}

void ScriptedShell::RequestQuit() {
    ++quitRequests;
    events.push_back("quit");
}

}  // namespace testing_support
