/*
 * Stands in for the window when the program runs in a terminal. Messages become printed lines,
 * questions are answered from the command-line flags, and tick waits sleep in short slices while
 * pumping events. PrintLine, ShowLive and EndLiveLine share liveLineOpen_, so a redrawn live line
 * is closed before any plain line. Each of them checks the stream and reports the first failure
 * once through the output-lost callback. Drive lines are kept in a list that the index-based calls
 * change only within range.
 */
#include "app/terminal/TerminalShell.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "runlog/LogText.h"
#include "platform/SystemWords.h"

namespace terminal {

namespace {
// Waits are cut into slices so that the program answers a second start meanwhile.
constexpr std::chrono::milliseconds kLongestSleep{50};
}  // namespace

TerminalShell::TerminalShell(std::ostream& out, bool isTerminal, Answers answers, std::chrono::milliseconds tick,
                             std::function<void()> pumpEvents)
    : out_(out), isTerminal_(isTerminal), answers_(answers), tick_(tick), pumpEvents_(std::move(pumpEvents)) {}

void TerminalShell::PrintLine(std::string_view line) {
    EndLiveLine();
    out_ << line << "\n" << std::flush;
    CheckOutput();
}

void TerminalShell::ShowLive(std::string_view line) {
    if (!isTerminal_) return;
    // The carriage return goes back to column 0, and ESC [K erases to the end of the line, so a
    // shorter text leaves nothing of a longer one behind.
    out_ << "\r" << line << "\x1b[K" << std::flush;
    liveLineOpen_ = true;
    CheckOutput();
}

void TerminalShell::EndLiveLine() {
    if (!liveLineOpen_) return;
    liveLineOpen_ = false;
    // The newline leaves the last live text on screen and moves later output below it.
    out_ << "\n" << std::flush;
    CheckOutput();
}

void TerminalShell::CheckOutput() {
    if (out_.good() || outputLostTold_) return;
    const int error = errno;
    outputLostTold_ = true;
    if (outputLost_) outputLost_(error != 0 ? platform::SystemWords(error) : std::string("the stream failed"));
}

platform::MessageAnswer TerminalShell::Answer(const platform::MessageBox& box, std::string* note) const {
    // Only Yes/No boxes get a decision; any other box is answered Ok.
    if (box.buttons != platform::MessageButtons::YesNo) return platform::MessageAnswer::Ok;
    struct Rule {
        platform::Question question;
        bool allowed;
        const char* flag;
    };
    const Rule rules[] = {
        {platform::Question::AdministratorRights, answers_.yes, "--yes"},
        {platform::Question::OlderVersion, answers_.allowOlder, "--allow-older"},
        {platform::Question::SameVersion, answers_.allowReinstall, "--allow-reinstall"},
    };
    // The question's type decides, never its wording; a question of no known type is a No.
    for (const auto& rule : rules) {
        // A known question whose flag was given is answered Yes. Otherwise it is answered No, with
        // a note naming the flag that would have answered Yes.
        if (box.question != rule.question) continue;
        if (rule.allowed) return platform::MessageAnswer::Yes;
        *note = std::string(" (") + rule.flag + " answers Yes)";
        return platform::MessageAnswer::No;
    }
    return platform::MessageAnswer::No;
}

platform::MessageAnswer TerminalShell::ShowMessage(const platform::MessageBox& box) {
    std::string note;
    const platform::MessageAnswer answer = Answer(box, &note);
    // Drive bytes can reach a message (a revision): the terminal gets them printable.
    std::string line = runlog::CaptionOf(box) + ": " + runlog::PrintableText(runlog::OneLine(box.text));
    // A question's answer is part of its line, so that the record shows what was decided.
    if (box.buttons == platform::MessageButtons::YesNo) line += " -> " + runlog::AnswerName(answer) + note;
    PrintLine(line);
    return answer;
}

void TerminalShell::ProcessMessages() {
    if (pumpEvents_) pumpEvents_();
}

void TerminalShell::WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick) {
    for (std::int32_t tick = 0; tick < ticks; ++tick) {
        const auto end = std::chrono::steady_clock::now() + tick_;
        // Each tick is slept in slices of at most 50 ms, with events pumped after each slice: a
        // 120 ms tick sleeps 50, 50 and 20 ms. eachTick gets the 1-based count of ticks done.
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kLongestSleep));
            ProcessMessages();
        }
        if (eachTick) eachTick(tick + 1);
    }
}

void TerminalShell::AddDriveLine(std::string_view text) { driveLines_.emplace_back(text); }

void TerminalShell::SetDriveLine(int index, std::string_view text) {
    // An index outside the list is ignored.
    if (index >= 0 && static_cast<std::size_t>(index) < driveLines_.size()) driveLines_[index] = std::string(text);
}

void TerminalShell::SelectDriveLine(int index) {
    // An index outside the list clears the selection to -1.
    selected_ = index >= 0 && static_cast<std::size_t>(index) < driveLines_.size() ? index : -1;
}

}  // namespace terminal
