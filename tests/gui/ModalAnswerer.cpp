/*
 * Drives the answerer with a 10 ms timer whose Poll answers one box per firing and takes at most
 * one script entry per box; WaitUntil pumps events so that timer can fire while a test waits.
 */
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QThread>

namespace gui_tests {

ModalAnswerer::ModalAnswerer() {
    // The timer starts in the constructor, so it also fires inside a box's own modal loop.
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::Poll);
    timer_.start();
}

ModalAnswerer& ModalAnswerer::Then(QMessageBox::StandardButton answer) {
    script_.push_back(answer);
    return *this;
}

ModalAnswerer& ModalAnswerer::ThenEscape() {
    script_.push_back(std::nullopt);
    return *this;
}

void ModalAnswerer::Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Skips a box that is not yet visible.
    if (box == nullptr || !box->isVisible()) return;
    seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->textFormat()});
    QAbstractButton* button = nullptr;
    if (!script_.empty()) {
        const auto answer = script_.front();
        script_.pop_front();
        // After Escape, the function returns so the box gets no second answer.
        if (!answer) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        // A scripted button the box lacks gives null, and the fallback below answers instead.
        button = box->button(*answer);
    }
    // Unscripted: what closing the box would answer.
    if (button == nullptr) button = box->button(QMessageBox::No);
    if (button == nullptr) button = box->button(QMessageBox::Ok);
    if (button == nullptr && !box->buttons().isEmpty()) button = box->buttons().front();
    if (button != nullptr) button->click();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        // Each round handles events for up to 10 ms, then sleeps 5 ms before checking again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace gui_tests
