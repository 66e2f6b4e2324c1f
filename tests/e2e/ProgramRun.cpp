#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TextFiles.h"
#include "app/qt/MainProgram.h"
#include "app/qt/TForm1.h"

namespace e2e {

namespace {

app::TForm1* FindForm() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<app::TForm1*>(widget)) return form;
    }
    return nullptr;
}

}  // namespace

ProgramRun::ProgramRun(const nlohmann::json& scenario) {
    const std::filesystem::path root = folder_.path().toStdString();
    state_ = root / "state";
    log_ = root / "requests.log";
    std::ofstream(root / "scenario.json") << scenario.dump(2);
    ::setenv("MAVREK_EMU_SCENARIO", (root / "scenario.json").c_str(), 1);
    ::setenv("MAVREK_EMU_STATE", state_.c_str(), 1);
    ::setenv("MAVREK_EMU_LOG", log_.c_str(), 1);
}

RunResult ProgramRun::Run(const testing_support::TestPackage& package, std::vector<ScriptedBox> script,
                          bool pressUpdate, std::chrono::milliseconds tick, runlog::RunRecorder* recorder) {
    RunResult result;
    // The program starts once per process, like the real one: its ASPI library and
    // application state are not meant to be set up twice.
    static int runs = 0;
    if (++runs > 1) {
        ADD_FAILURE() << "the program runs once per process: run the end-to-end tests through ctest, "
                         "or one at a time with --gtest_filter";
        return result;
    }
    std::size_t next = 0;
    bool watching = false;

    // Answers every modal box as the script says, noting the window's state when it showed.
    QTimer answerer;
    answerer.setInterval(10);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        SeenBox seen{box->text().toStdString(), box->windowTitle().toStdString(), box->icon(),
                     box->button(QMessageBox::Yes) != nullptr, {}, 0};
        if (auto* form = FindForm()) {
            for (int i = 0; i < form->cbDrv->count(); ++i) seen.driveLines << form->cbDrv->itemText(i);
            seen.progress = form->ProgressBar1->value();
        }
        result.boxes.push_back(seen);
        QMessageBox::StandardButton answer = seen.yesNo ? QMessageBox::No : QMessageBox::Ok;
        if (next < script.size() && script[next].text == seen.text) {
            answer = script[next++].answer;
        } else {
            result.unexpected.push_back(seen.text);
        }
        if (QAbstractButton* button = box->button(answer)) {
            button->click();
        } else {
            box->done(answer);
        }
    });
    answerer.start();

    // Follows the progress bar from the window's creation, and presses Update once the window
    // is up with nothing modal in front of it.
    QTimer presser;
    presser.setInterval(10);
    QObject::connect(&presser, &QTimer::timeout, [&] {
        app::TForm1* form = FindForm();
        if (form == nullptr) return;
        if (!watching) {
            watching = true;
            result.progress.push_back(form->ProgressBar1->value());
            QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged,
                             [&result](int value) { result.progress.push_back(value); });
        }
        if (!pressUpdate || QApplication::activeModalWidget() != nullptr || !form->isVisible()) return;
        presser.stop();
        if (form->pCtrl->isVisible() && form->bbFlash->isEnabled()) {
            result.updatePressed = true;
            form->bbFlash->click();
        }
    });
    presser.start();

    result.exitCode = app::RunMainWindow(package.Bytes(), tick, {}, nullptr, recorder);
    return result;
}

std::vector<std::uint8_t> ProgramRun::Flash(const std::string& id) const {
    return testing_support::ReadFileBytes(state_ / (id + ".flash"));
}

nlohmann::json ProgramRun::State(const std::string& id) const {
    std::ifstream file(state_ / (id + ".json"));
    if (!file) return nlohmann::json::object();
    return nlohmann::json::parse(file);
}

std::vector<nlohmann::json> ProgramRun::Requests() const {
    std::vector<nlohmann::json> requests;
    std::ifstream file(log_);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) requests.push_back(nlohmann::json::parse(line));
    }
    return requests;
}

std::vector<std::uint8_t> CdbOf(const nlohmann::json& request) {
    std::vector<std::uint8_t> bytes;
    std::istringstream hex(request.at("cdb").get<std::string>());
    for (unsigned value; hex >> std::hex >> value;) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

}  // namespace e2e
