// nq480-programmer: the desktop application. Reads no command line and no environment of its
// own; the ports and the last chosen files come from the settings.
#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>

#include "app/Mainwindow.h"
#include "app/ModalDialogs.h"
#include "app/NoMidiSystem.h"
#include "link/RtMidiSystem.h"
#include "settings/Settings.h"

namespace {

// The real MIDI system, or one without devices when none works here, so that the window still
// opens and the link reports the ports it could not open; `problem` then says why.
std::unique_ptr<nq480::MidiSystem> OpenMidiSystem(std::string& problem) {
    if (auto midi = nq480::RtMidiSystem::Open("", "nq480-programmer", problem)) return midi;
    qWarning("No MIDI system: %s", problem.c_str());
    return std::make_unique<nq480::NoMidiSystem>();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    try {
        nq480::SETTINGS AppSettings;
        nq480::QtModalDialogs dialogs;
        std::string midiProblem;
        const auto midi = OpenMidiSystem(midiProblem);
        // The port dialog and the disclaimer are made, hidden, with the main window.
        nq480::TMainForm MainForm(*midi, AppSettings, dialogs);
        MainForm.SelectMidi->SetMidiSystemProblem(midiProblem);
        MainForm.show();
        application.exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QString(), QString::fromUtf8(error.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QString(), QString());
    }
    return 0;
}
