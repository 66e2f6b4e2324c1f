/*
 * Turns update events into terminal output through TerminalShell. Live redraws the current drive's
 * line in place, which the shell does only on a terminal. Plain prints a separate line, which
 * happens only when the output is not a terminal. OnDriveUpdateBegins records the drive number and
 * printable identification that label every line until that drive's outcome.
 */
#include "app/terminal/ProgressView.h"

#include "runlog/LogText.h"

namespace terminal {

using update::DriveResult;

ProgressView::ProgressView(TerminalShell& shell, std::chrono::milliseconds tick) : shell_(shell), tick_(tick) {}

std::string ProgressView::Bar(std::uint32_t done, std::uint32_t total, int width) {
    // done is clamped to total and widened to 64 bits before multiplying, and a zero total gives
    // an empty bar. For 3 of 7 at width 20, 60 / 7 gives 8 '#' and 12 '.'.
    const auto filled = total == 0 ? 0 : static_cast<int>(std::uint64_t{std::min(done, total)} * width / total);
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

std::string ProgressView::OutcomeText(const update::DriveOutcome& outcome) {
    switch (outcome.result) {
        case DriveResult::Updated:
            return "updated, reports " + runlog::PrintableText(outcome.revision);
        case DriveResult::RevisionUnchanged:
            return "flashed, but still reports " + runlog::PrintableText(outcome.revision) + " (expected " +
                   runlog::PrintableText(outcome.expected) + ")";
        case DriveResult::Declined:
            return std::string("not updated: the question was answered No (") +
                   update::QuestionKey(outcome.question) + ")";
        case DriveResult::Refused:
            return std::string("refused (") + update::RefusalKey(outcome.refusal) + "), nothing written";
        case DriveResult::Failed:
            return std::string("FAILED at ") + update::StepKey(outcome.step);
        case DriveResult::Interrupted:
            return "interrupted";
    }
    // Reached only for a result the switch does not name.
    return "ended";
}

namespace {

// The identification's padding squeezed to single spaces, so that the live line fits a narrow
// terminal: a line wider than the terminal wraps and cannot be redrawn in place.
std::string Squeezed(const std::string& text) {
    std::string squeezed;
    for (const char c : text) {
        // Spaces at the start, and any space after another space, are skipped, then one trailing
        // space is dropped: "  AB   CD  " becomes "AB CD".
        if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
        squeezed += c;
    }
    if (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    return squeezed;
}

}  // namespace

std::string ProgressView::Label(bool squeezed) const {
    std::string label = "drive " + std::to_string(drive_);
    if (!identification_.empty()) label += " (" + (squeezed ? Squeezed(identification_) : identification_) + ")";
    return label + ": ";
}

// Live lines use the squeezed identification to stay within the terminal's width, while plain
// lines keep it as the drive reported it.
void ProgressView::Live(const std::string& state) { shell_.ShowLive(Label(true) + state); }

void ProgressView::Plain(const std::string& state) {
    if (!shell_.IsTerminal()) shell_.PrintLine(Label(false) + state);
}

void ProgressView::OnDriveUpdateBegins(const update::DriveUpdateBegins& begins) {
    // Closes the previous drive's live line so the new drive starts on a line of its own.
    shell_.EndLiveLine();
    drive_ = begins.drive;
    identification_ = runlog::PrintableText(begins.identification);
}

void ProgressView::OnPhase(const update::PhaseBegins& phase) {
    const std::string name = update::PhaseName(phase.phase);
    Live(name);
    // The chunks' line waits for the first chunk, which tells how many there are.
    if (phase.phase != update::Phase::Chunks) Plain(name);
}

void ProgressView::OnChunkWritten(const update::ChunkWritten& chunk) {
    const std::string written = std::to_string(chunk.chunk) + "/" + std::to_string(chunk.count);
    Live("chunks " + written + " " + Bar(chunk.chunk, chunk.count));
    // On a pipe only the first and last chunk get a plain line, so a long write does not flood the
    // output.
    if (chunk.chunk == 1 || chunk.chunk == chunk.count) Plain("chunks " + written);
}

void ProgressView::OnRestartTick(const update::RestartTick& tick) {
    // The remaining ticks times the tick length, rounded up to whole seconds. 18 ticks left at 500
    // ms give 9 s, and one tick of 1500 ms gives 2 s.
    const auto left = std::chrono::ceil<std::chrono::seconds>((tick.ticks - tick.tick) * tick_);
    Live(std::string(update::PhaseName(update::Phase::RestartWait)) + ", " + std::to_string(left.count()) +
         " s left");
}

void ProgressView::OnDriveFlashed(const update::DriveFlashed& flashed) {
    Live("reports " + runlog::PrintableText(flashed.revision));
}

void ProgressView::OnDriveOutcome(const update::DriveOutcome& outcome) {
    // A question answered No is its own line already (the box's); a declined drive was never begun.
    if (outcome.result == DriveResult::Declined) return;
    // On a terminal the outcome is drawn into the live line, which is then closed so that it
    // stays. On a pipe Live prints nothing and Plain writes the outcome once.
    Live(OutcomeText(outcome));
    shell_.EndLiveLine();
    Plain(OutcomeText(outcome));
}

}  // namespace terminal
