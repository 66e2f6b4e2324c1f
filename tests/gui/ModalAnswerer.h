// Answers the modal message boxes a test causes: every 10 ms it looks for the active modal
// box, records what it shows and presses a button, the next scripted one or else the box's
// answer that closing it would give (No for a question, OK otherwise).
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

namespace gui_tests {

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::AutoText;
};

class ModalAnswerer : public QObject {
public:
    ModalAnswerer();

    // The button for the next box; boxes beyond the script are answered No or OK.
    ModalAnswerer& Then(QMessageBox::StandardButton answer);
    // The next box is closed with the Escape key instead.
    ModalAnswerer& ThenEscape();

    std::vector<SeenBox> seen;

private:
    void Poll();

    QTimer timer_;
    std::deque<std::optional<QMessageBox::StandardButton>> script_;  // nullopt: Escape
};

// Handles events until `done` holds or `timeoutMs` has passed; returns whether it holds.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

}  // namespace gui_tests
