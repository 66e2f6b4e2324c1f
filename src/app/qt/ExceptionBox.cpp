/*
 * Shows the exception currently being handled in a plain-text critical box, titled with the
 * application's name.
 */
#include "app/qt/ExceptionBox.h"

#include <QMessageBox>
#include <QString>

#include "app/WindowTexts.h"

namespace app {

void ShowCurrentException(QWidget* parent) {
    QString text;
    try {
        // Rethrowing needs an active exception; without one, std::terminate ends the program.
        throw;
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QStringLiteral("An unknown exception occurred.");
    }
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace app
