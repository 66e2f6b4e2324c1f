/*
 * Passes every Shell call on to the front end's Shell set by SetShell, and writes a log line for
 * each message with its answer, each wait, each drive line set, and the close and quit requests.
 * At each message, at Forget and at quit, it takes notes from the transport given to TakeNotesOf.
 * The library error and the left-out drives are noted once each. Only the part of the layer's
 * explanations not seen before goes to the log and, when given, to the explanations stream.
 */
#include "runlog/MessageLog.h"

#include "drive/AspiTransport.h"
#include "runlog/LogText.h"

namespace runlog {

void MessageLog::Forget() {
    // Notes are taken while the transport is still known; once it is null, TakeNotes does nothing.
    TakeNotes();
    transport_ = nullptr;
}

platform::MessageAnswer MessageLog::ShowMessage(const platform::MessageBox& box) {
    // Drive bytes can reach a message (a revision): the log keeps them printable.
    const std::string text = PrintableText(OneLine(box.text));
    log_.Flush();  // what led here is on disk before the box waits for anyone
    const platform::MessageAnswer answer = shell_->ShowMessage(box);
    log_.Write("message " + CaptionOf(box) + ": " + text + " -> " + AnswerName(answer));
    // Notes that appeared while the box was open are taken after its line, so the flush below
    // writes both.
    TakeNotes();
    log_.Flush();
    return answer;
}

void MessageLog::WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick) {
    log_.Write("wait " + std::to_string(ticks) + " ticks");
    log_.Flush();
    shell_->WaitTicks(ticks, eachTick);
}

void MessageLog::SetDriveLine(int index, std::string_view text) {
    log_.Write("drive " + std::to_string(index) + " now identifies as \"" + PrintableText(text) + "\"");
    shell_->SetDriveLine(index, text);
}

void MessageLog::RequestWindowClose() {
    log_.Write("window close requested");
    shell_->RequestWindowClose();
}

void MessageLog::RequestQuit() {
    TakeNotes();  // the library is released right after this
    log_.Write("end of the program requested");
    log_.Flush();
    shell_->RequestQuit();
}

void MessageLog::Tell(const std::string& line) {
    log_.Write(line);
    if (explanationsOut_ != nullptr) *explanationsOut_ << "mavrek: " << line << "\n" << std::flush;
}

void MessageLog::NoteLeftOutDrives() {
    // Called only from TakeNotes after its null check, so transport_ is set here.
    if (leftOutNoted_ || transport_->LeftOutDrives.empty()) return;
    leftOutNoted_ = true;
    for (const std::uint32_t entry : transport_->LeftOutDrives) {
        // Each entry holds the adapter in bits 8 to 15 and the target in bits 0 to 7: 0x0103 reads
        // as adapter 1, target 3.
        Tell("CD/DVD drive at adapter " + std::to_string(entry >> 8 & 0xFF) + " target " + std::to_string(entry & 0xFF) +
             " left out: one run handles at most eight drives; it was not touched");
    }
}

void MessageLog::NoteLibraryProblem() {
    if (libraryProblemNoted_ || transport_->LibraryError().empty()) return;
    libraryProblemNoted_ = true;
    Tell("the ASPI library was not loaded: " + PrintableText(transport_->LibraryError()));
}

void MessageLog::TakeNotes() {
    if (transport_ == nullptr) return;
    NoteLibraryProblem();
    NoteLeftOutDrives();
    const std::string text = transport_->LayerExplanations();
    // explanationsSeen_ is the length already taken. With 3 seen and the text "a\nb\nc", at starts
    // on the '\n' at 3, which gives an empty line that is skipped, and then "c".
    if (text.size() <= explanationsSeen_) return;
    std::size_t at = explanationsSeen_;
    explanationsSeen_ = text.size();
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = PrintableText(std::string_view(text).substr(at, end - at));
        if (!line.empty()) {
            log_.Write("ASPI layer: " + line);
            if (explanationsOut_ != nullptr) *explanationsOut_ << "  " << line << "\n" << std::flush;
        }
        // When no line break is left, end is text.size(), so at passes it and the loop ends.
        at = end + 1;
    }
}

}  // namespace runlog
