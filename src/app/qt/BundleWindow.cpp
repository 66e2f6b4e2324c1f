/*
 * Reports a checked --release bundle before the window exists, and marks the window with the
 * release's origin once it does. Tell sends each line to standard error and to the run log, so the
 * terminal and the log read alike.
 */
#include "app/qt/BundleWindow.h"

#include <QLineEdit>
#include <QMessageBox>
#include <iostream>

#include "app/WindowTexts.h"
#include "app/qt/TForm1.h"
#include "runlog/RunRecorder.h"

namespace app {

namespace {

void Tell(const std::string& line, runlog::RunRecorder& recorder) {
    std::cerr << "mavrek: " << line << "\n" << std::flush;
    recorder.Note(line);
}

}  // namespace

bool AcceptBundleInWindow(const terminal::CheckedBundle& check, runlog::RunRecorder& recorder) {
    for (const std::string& note : check.notes) Tell(note, recorder);
    // The notes always come first. A refusal then adds its line and a box that waits for OK.
    // Otherwise the accepted lines follow, and only then is the source recorded.
    if (check.refusal) {
        const std::string text = check.RefusalLine();
        Tell(text, recorder);
        QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), QString::fromStdString(text),
                        QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return false;
    }
    for (const std::string& line : check.acceptedLines) Tell(line, recorder);
    recorder.SetReleaseSource(check.source);
    return true;
}

void ShowReleaseSource(TForm1& form, const runlog::ReleaseSource& source) {
    // The suffix goes onto whatever title the form already set.
    form.setWindowTitle(form.windowTitle() + QString::fromStdString(" - " + runlog::ReleaseSourceTitle(source)));
    form.eUpdate->setToolTip(QString::fromStdString(runlog::ReleaseSourceLine(source)));
}

}  // namespace app
