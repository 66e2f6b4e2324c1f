#include "app/qt/TForm1.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/FormLayout.h"
#include "app/qt/ExceptionBox.h"
#include "runlog/LogText.h"
#include "runlog/RunRecorder.h"

namespace app {

namespace {

// How often the window looks at its display while it waits during the update.
constexpr std::chrono::milliseconds kUpdateWaitSlice{20};

// Verdana is rarely installed on Linux; DejaVu Sans descends from the same design family
// and has the closest metrics among the fonts we can rely on.
constexpr const char* kFontSubstitute = "DejaVu Sans";

const Qt::WindowFlags kSystemMenuFlags =
    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint;
// A fixed window with caption, system menu and minimize box, no maximize box, on top.
const Qt::WindowFlags kFormFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | kSystemMenuFlags | Qt::WindowStaysOnTopHint;

QFont FormFont(FontStyle style) {
    QFont font(QString::fromLatin1(kFontFace));
    font.setPixelSize(style.pixels);
    font.setBold(style.bold);
    return font;
}

// The form's texts and the drive lines (the bytes the drive sends) are single-byte characters.
QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

template <typename Widget>
Widget* Place(Widget* widget, const ControlPlace& place) {
    widget->setObjectName(QString::fromLatin1(place.name));
    widget->setGeometry(place.left, place.top, place.width, place.height);
    widget->setFont(FormFont(place.font));
    return widget;
}

// An opaque panel with a raised one-pixel bevel.
QFrame* RaisedPanel(QFrame* panel) {
    panel->setAutoFillBackground(true);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

}  // namespace

TForm1::TForm1(std::span<const std::uint8_t, package::kPackageSize> packageBytes, std::chrono::milliseconds tick,
               update::UpdaterOptions options, QWidget* parent, runlog::RunRecorder* recorder)
    : QWidget(parent, kFormFlags),
      recorder_(recorder),
      presenter_(*this, *this, packageBytes, std::move(options), recorder) {
    CreateControls(tick);

    // Centred before the preparation, so that its message boxes sit where the window will.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    presenter_.Start();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls(std::chrono::milliseconds tick) {
    setObjectName(QStringLiteral("Form1"));
    setFixedSize(kFormClientWidth, kFormClientHeight);
    QFont::insertSubstitution(QString::fromLatin1(kFontFace), QString::fromLatin1(kFontSubstitute));
    setFont(FormFont(kSmallFont));
    QPalette formPalette = palette();
    formPalette.setColor(QPalette::Window, formPalette.color(QPalette::Button));
    setPalette(formPalette);
    setAutoFillBackground(true);

    cbDrv = Place(new QComboBox(this), PlaceOf(kIdCbDrv));
    cbDrv->setEditable(false);  // selection only
    connect(cbDrv, &QComboBox::activated, this, &TForm1::cbDrvChange);

    Label2 = Place(new QLabel(QString::fromLatin1(kVersionLabel), this), PlaceOf(kIdLabel2));

    eUpdate = Place(new QLineEdit(this), PlaceOf(kIdEUpdate));
    eUpdate->setReadOnly(true);
    eUpdate->setFocusPolicy(Qt::NoFocus);
    QPalette fieldPalette = eUpdate->palette();
    fieldPalette.setColor(QPalette::Base,
                          QColor(kVersionFieldColour.red, kVersionFieldColour.green, kVersionFieldColour.blue));
    eUpdate->setPalette(fieldPalette);
    eUpdate->installEventFilter(this);

    // Panel1 first, pCtrl after it: pCtrl lies on top and hides the message while shown.
    Panel1 = Place(new QLabel(QString::fromLatin1(kNoDeviceText), this), PlaceOf(kIdPanel1));
    RaisedPanel(Panel1);
    Panel1->setAlignment(Qt::AlignCenter);

    pCtrl = Place(RaisedPanel(new QFrame(this)), PlaceOf(kIdPCtrl));
    pCtrl->hide();

    bbFlash = Place(new QPushButton(QString::fromLatin1(kUpdateButton), pCtrl), PlaceOf(kIdBbFlash));
    bbFlash->setEnabled(false);
    connect(bbFlash, &QPushButton::clicked, this, &TForm1::bbFlashClick);

    btnExit = Place(new QPushButton(QString::fromLatin1(kExitButton), pCtrl), PlaceOf(kIdBtnExit));
    connect(btnExit, &QPushButton::clicked, this, &TForm1::btnExitClick);

    ProgressBar1 = Place(new QProgressBar(this), PlaceOf(kIdProgressBar1));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    setTabOrder(cbDrv, bbFlash);
    setTabOrder(bbFlash, btnExit);

    // Timer1 runs from the window's creation until the end of the first wait.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(tick);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();
}

// --- FormView ----------------------------------------------------------------------------

void TForm1::SetCaption(std::string_view text) { setWindowTitle(Latin1(text)); }

void TForm1::SetVersionText(std::string_view text) { eUpdate->setText(Latin1(text)); }

void TForm1::ShowCurrentException() { app::ShowCurrentException(this); }

// --- Shell -------------------------------------------------------------------------------

platform::MessageAnswer TForm1::ShowMessage(const platform::MessageBox& box) {
    if (!MayHandleEvents()) {
        // No one can see a box any more: a question is answered No, so that nothing more is
        // flashed unasked; the record keeps what the box said.
        const bool question = box.buttons == platform::MessageButtons::YesNo;
        std::cerr << "mavrek: the window is gone; not shown: " << runlog::PrintableText(runlog::OneLine(box.text))
                  << (question ? " -> No" : "") << "\n"
                  << std::flush;
        return question ? platform::MessageAnswer::No : platform::MessageAnswer::Ok;
    }
    QMessageBox dialog(this);
    dialog.setWindowTitle(QString::fromUtf8(box.caption ? *box.caption : kDefaultMessageCaption));
    dialog.setTextFormat(Qt::PlainText);
    dialog.setText(QString::fromUtf8(box.text));
    dialog.setIcon(box.icon == platform::MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon);
    if (box.buttons == platform::MessageButtons::YesNo) {
        dialog.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        dialog.setDefaultButton(QMessageBox::Yes);
    } else {
        dialog.setStandardButtons(QMessageBox::Ok);
    }
    // Closing a question box counts as No, closing any other box as OK.
    switch (dialog.exec()) {
        case QMessageBox::Yes:
            return platform::MessageAnswer::Yes;
        case QMessageBox::No:
            return platform::MessageAnswer::No;
        default:
            return box.buttons == platform::MessageButtons::YesNo ? platform::MessageAnswer::No
                                                                  : platform::MessageAnswer::Ok;
    }
}

void TForm1::ProcessMessages() {
    if (MayHandleEvents()) QCoreApplication::processEvents();
}

void TForm1::WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick) {
    if (!Timer1->isActive()) Timer1->start();
    const auto end = std::chrono::steady_clock::now() + ticks * std::chrono::milliseconds(Timer1->interval());
    bool sliced = false;
    presenter_.WaitTicks(ticks, eachTick, [&] { return WaitTurnOnce(end, sliced); });
    Timer1->stop();
}

WaitTurn TForm1::WaitTurnOnce(std::chrono::steady_clock::time_point end, bool& sliced) {
    if (!presenter_.Logic().UpdateRunning()) {
        // Each turn blocks until at least one event arrives (a tick at the latest), so the
        // wait keeps the window alive without spinning the processor.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return WaitTurn::Counting;
    }
    // During the update a blocked turn would meet a lost display inside Qt, which ends the
    // program there: the events are handled in short slices, each right after a look at the
    // display, and without a display the rest of the wait is slept.
    if (sliced) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            kUpdateWaitSlice, std::max<std::chrono::steady_clock::duration>(end - std::chrono::steady_clock::now(), {})));
    }
    sliced = true;
    if (!MayHandleEvents()) {
        std::this_thread::sleep_until(end);
        return WaitTurn::Elapsed;
    }
    QCoreApplication::processEvents();
    return WaitTurn::Counting;
}

bool TForm1::MayHandleEvents() {
    if (displayLost_) return false;
    if (!presenter_.Logic().UpdateRunning() || !display_.Lost()) return true;
    displayLost_ = true;
    const char* line =
        "the display was lost during the update: the update goes on to its end without its window, "
        "and the program ends after it";
    std::cerr << "mavrek: " << line << "\n" << std::flush;
    if (recorder_ != nullptr) recorder_->Note(line);
    return false;
}

void TForm1::PrepareProgress() {
    const int position = ProgressBar1->value();
    ProgressBar1->setRange(0, 60);
    ProgressBar1->setValue(position);
}

void TForm1::SetProgressPosition(int position) {
    // A position past the range fills the bar, as the download's n x 5 rule expects; a
    // QProgressBar would ignore it instead.
    ProgressBar1->setValue(std::clamp(position, ProgressBar1->minimum(), ProgressBar1->maximum()));
}

void TForm1::AddDriveLine(std::string_view text) {
    // A selection-only list would select its first line by itself; the selection is only
    // ever set on purpose.
    const int selected = cbDrv->currentIndex();
    cbDrv->addItem(Latin1(text));
    cbDrv->setCurrentIndex(selected);
}

void TForm1::SetDriveLine(int index, std::string_view text) {
    if (index >= 0 && index < cbDrv->count()) cbDrv->setItemText(index, Latin1(text));
}

void TForm1::SelectDriveLine(int index) { cbDrv->setCurrentIndex(index); }  // -1 when out of range

int TForm1::SelectedDriveLine() const { return cbDrv->currentIndex(); }

void TForm1::FocusDriveList() { cbDrv->setFocus(); }

void TForm1::SetDriveListVisible(bool visible) { cbDrv->setVisible(visible); }

void TForm1::SetControlsVisible(bool visible) { pCtrl->setVisible(visible); }

void TForm1::SetUpdateEnabled(bool enabled) { bbFlash->setEnabled(enabled); }

void TForm1::SetExitEnabled(bool enabled) { btnExit->setEnabled(enabled); }

void TForm1::HideSystemMenu() { SetSystemMenu(false); }

void TForm1::ShowSystemMenu() { SetSystemMenu(true); }

void TForm1::SetSystemMenu(bool shown) {
    systemMenuShown_ = shown;
    const Qt::WindowFlags flags = shown ? windowFlags() | kSystemMenuFlags : windowFlags() & ~kSystemMenuFlags;
    if (flags == windowFlags()) return;
    // Changing the flags hides a top-level window; it comes back where it was.
    const bool wasVisible = isVisible();
    const QPoint position = pos();
    setWindowFlags(flags);
    if (wasVisible) {
        move(position);
        show();
    }
}

void TForm1::RequestWindowClose() { close(); }

void TForm1::RequestQuit() {
    // Only the main message loop stops, at its next turn. QCoreApplication::quit() would also
    // make every message box opened afterwards return at once without being seen.
    quitRequested_ = true;
    emit applicationEndRequested();
}

// --- Handlers ----------------------------------------------------------------------------

void TForm1::cbDrvChange() { presenter_.cbDrvChange(cbDrv->currentIndex()); }

void TForm1::Timer1Timer() { presenter_.Timer1Timer(); }

void TForm1::FormClose() { presenter_.FormClose(); }

void TForm1::btnExitClick() { presenter_.btnExitClick(); }

void TForm1::eUpdateClick() { presenter_.eUpdateClick(); }

void TForm1::bbFlashClick() { presenter_.bbFlashClick(); }

void TForm1::closeEvent(QCloseEvent* event) {
    // A close from the desktop arrives as a spontaneous event, the program's own as not.
    if (presenter_.CloseRequested(event->spontaneous())) {
        event->accept();
    } else {
        event->ignore();
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Every press of the left button is one click; the second press of a double click
    // arrives as a press too.
    if (watched == eUpdate && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        eUpdateClick();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace app
