/*
 * Runs the program's Qt main window inside this process and drives it as a user would. A 10 ms
 * timer polls for the form and for modal message boxes: the first time the form shows it is
 * pictured and Update is pressed, and each box is pictured and answered from a table keyed through
 * the program's message table. A single-shot deadline only sets timedOut; later polls then close
 * the form and give every box the answer closing it would. Walk gathers problems in a
 * WalkthroughResult that Run checks and returns once RunMainWindow has returned.
 */
#include "Walkthrough.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cctype>
#include <cstdio>

#include "app/WindowTexts.h"
#include "app/qt/MainProgram.h"
#include "app/qt/TForm1.h"
#include "messages/MessageTable.h"

namespace demo {

namespace {

// The boxes a demo update shows, known through the program's table of messages, and the
// demo's answer to each.
struct ExpectedBox {
    messages::Message message;
    QMessageBox::StandardButton answer;
    const char* picture;  // the screenshot's name
};

// A box whose message is not listed here is recorded as unexpected and given the default answer.
const ExpectedBox kExpectedBoxes[] = {
    {messages::Message::AdministratorPrompt, QMessageBox::Yes, "administrator-prompt"},
    // A second demo run: the drives carry this release already.
    {messages::Message::SameQuestion, QMessageBox::Yes, "message"},
    // A state folder left by a newer release.
    {messages::Message::OlderQuestion, QMessageBox::Yes, "message"},
    {messages::Message::UpdateSucceeded, QMessageBox::Ok, "message"},
};

// Text that MessageShowing does not recognise yields no message, which equals no entry, so the
// result is null.
const ExpectedBox* FindExpected(const std::string& text) {
    const std::optional<messages::Message> shown = messages::MessageShowing(text);
    for (const ExpectedBox& box : kExpectedBoxes) {
        if (shown == box.message) return &box;
    }
    return nullptr;
}

// Null until the program has created its form.
app::TForm1* FindForm() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<app::TForm1*>(widget)) return form;
    }
    return nullptr;
}

// Whether `name` is one of the pictures a walk saves ("NN-name.png").
bool IsStepPicture(const std::string& name) {
    // "NN-" and ".png" take 7 characters, so the name needs at least one more: "03-window.png"
    // passes, "notes.png" does not.
    return name.size() > 7 && std::isdigit(static_cast<unsigned char>(name[0])) &&
           std::isdigit(static_cast<unsigned char>(name[1])) && name[2] == '-' && name.ends_with(".png");
}

// A box's text on one line, for the terminal.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

const char* ButtonName(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Yes: return "Yes";
        case QMessageBox::No: return "No";
        // Any other button, Ok included, is reported as "OK".
        default: return "OK";
    }
}

class Walk {
public:
    Walk(const WalkthroughOptions& options, std::ostream& out) : options_(options), out_(out) {}

    WalkthroughResult Run(std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
        std::error_code error;
        std::filesystem::create_directories(options_.screenshots, error);
        // Failures here become problems rather than exceptions; errors from listing or removing
        // only set `error`, which is not looked at again.
        if (error) Problem("cannot create " + options_.screenshots.string() + ": " + error.message());
        // The pictures of an earlier walk would mix with this one's.
        std::vector<std::filesystem::path> earlier;
        // Paths are collected first and removed afterwards, so the folder is not changed while it
        // is being listed; files not shaped like step pictures stay.
        for (const auto& entry : std::filesystem::directory_iterator(options_.screenshots, error)) {
            if (IsStepPicture(entry.path().filename().string())) earlier.push_back(entry.path());
        }
        for (const auto& picture : earlier) std::filesystem::remove(picture, error);

        // Both timers live in this frame and fire inside RunMainWindow's event loop, so they stop
        // when Run returns.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [this] { Poll(); });
        poll.start();
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [this] {
            result_.timedOut = true;
            Problem("the program did not end within " + std::to_string(options_.timeout.count()) + " s");
        });
        deadline.start(std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout));

        // Blocks until the program ends; all answering happens meanwhile in the timer callbacks.
        result_.exitCode = app::RunMainWindow(packageBytes, options_.tick);
        if (result_.exitCode != 0) Problem("the program ended with exit code " + std::to_string(result_.exitCode));
        if (!windowSeen_) Problem("the program ended before its window showed");
        // A missing success report counts only when Update was pressed; a window offering no
        // update is reported by PressUpdate.
        if (result_.updatePressed && !reportSeen_) Problem("the update ended without reporting success");
        return result_;
    }

private:
    void Problem(std::string text) { result_.problems.push_back(std::move(text)); }

    // Saves a picture of `widget` as NN-name.png.
    void Screenshot(QWidget* widget, const char* name) {
        char file[64];
        // The counter rises before use, so the first picture is "01-"; the third, named window, is
        // "03-window.png".
        std::snprintf(file, sizeof file, "%02d-%s.png", ++pictures_, name);
        const std::filesystem::path path = options_.screenshots / file;
        if (widget->grab().save(QString::fromStdString(path.string()), "PNG")) {
            out_ << "screenshot: " << path.string() << std::endl;
        } else {
            Problem("cannot save the screenshot " + path.string());
        }
    }

    // Called every 10 ms, also from the program's own waits and boxes.
    void Poll() {
        // While a modal box is up the form is left alone, even when the box is not visible yet.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (box->isVisible()) Answer(box);
            return;
        }
        app::TForm1* form = FindForm();
        if (form == nullptr || !form->isVisible()) return;
        // Called on every poll with a visible form; Follow connects only the first time.
        Follow(form);
        if (result_.timedOut) {
            // After the deadline, each poll closes the form until the program ends.
            form->close();
        } else if (!windowSeen_) {
            // Set before pressing so the screenshot and the press happen once.
            windowSeen_ = true;
            Screenshot(form, "window");
            PressUpdate(form);
        }
    }

    void Answer(QMessageBox* box) {
        const std::string text = box->text().toStdString();
        // A box with a Yes button is taken as a question.
        const bool question = box->button(QMessageBox::Yes) != nullptr;
        // What closing the box would answer, for a box the demo does not expect.
        QMessageBox::StandardButton answer = question ? QMessageBox::No : QMessageBox::Ok;
        // The caption decides between "error" and "message" unless the table names a picture.
        const char* picture = box->windowTitle() == QLatin1String(app::kDefaultMessageCaption) ? "error"
                                                                                                       : "message";
        // After the deadline nothing is looked up, so no box is recorded as unexpected.
        const ExpectedBox* expected = result_.timedOut ? nullptr : FindExpected(text);
        if (expected != nullptr) {
            // This flag is what Run checks for a reported success.
            if (expected->message == messages::Message::UpdateSucceeded) reportSeen_ = true;
            answer = expected->answer;
            picture = expected->picture;
        } else if (!result_.timedOut) {
            result_.unexpectedBoxes.push_back(text);
            Problem("the program showed \"" + OneLine(text) + "\"");
        }
        // Pictured before answering, while the box still shows.
        Screenshot(box, picture);
        out_ << "answered \"" << box->windowTitle().toStdString() << "\" box \"" << OneLine(text) << "\" with "
             << ButtonName(answer) << std::endl;
        // A box lacking the chosen button is ended with done so it still closes with that result.
        if (QAbstractButton* button = box->button(answer)) {
            button->click();
        } else {
            box->done(answer);
        }
    }

    // Pictures the update half-way through its progress bar, once.
    void Follow(app::TForm1* form) {
        // Without this guard each poll would add another connection and another handler.
        if (following_) return;
        following_ = true;
        QProgressBar* bar = form->ProgressBar1;
        QObject::connect(bar, &QProgressBar::valueChanged, [this, form, bar](int value) {
            // Only after Update was pressed, once, and never while a box covers the window.
            if (!result_.updatePressed || updatingShown_ || QApplication::activeModalWidget() != nullptr) return;
            // Half-way means value * 2 >= minimum + maximum: with a 0..100 bar, at 50.
            if (value * 2 < bar->minimum() + bar->maximum()) return;
            updatingShown_ = true;
            Screenshot(form, "updating");
        });
    }

    void PressUpdate(app::TForm1* form) {
        // Closing the form ends the program, so Run returns with this problem recorded.
        if (!form->pCtrl->isVisible() || !form->bbFlash->isEnabled()) {
            Problem("the window offers no update (see the screenshots)");
            form->close();
            return;
        }
        result_.updatePressed = true;
        // The '&' marks a mnemonic, so "&Update" prints as "Update".
        out_ << "pressing " << form->bbFlash->text().remove(QLatin1Char('&')).toStdString() << std::endl;
        // From the event loop, not from this poll: the update runs inside the click.
        QTimer::singleShot(0, form->bbFlash, &QPushButton::click);
    }

    // A reference: the caller's options must outlive the walk.
    const WalkthroughOptions& options_;
    std::ostream& out_;
    WalkthroughResult result_;
    // Numbers the screenshots for their NN prefix.
    int pictures_ = 0;
    bool windowSeen_ = false;
    bool following_ = false;
    bool updatingShown_ = false;
    // Set when the success box was seen.
    bool reportSeen_ = false;
};

}  // namespace

WalkthroughResult RunWalkthrough(std::span<const std::uint8_t, package::kPackageSize> packageBytes,
                                 const WalkthroughOptions& options, std::ostream& out) {
    // The walk lives only for this call; the timers that capture it are destroyed inside Run.
    Walk walk(options, out);
    return walk.Run(packageBytes);
}

}  // namespace demo
