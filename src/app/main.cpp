// nq480-programmer: the desktop application. Its command line has --help, --version and a
// flash file to open; the ports and the last chosen files come from the settings.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/AppIcon.h"
#include "app/Mainwindow.h"
#include "app/ModalDialogs.h"
#include "app/NoDisplay.h"
#include "app/NoMidiSystem.h"
#include "app/OutsideStop.h"
#include "platform/StopSignals.h"
#include "platform/Terminal.h"
#include "ports/PortSystem.h"
#include "settings/QtMessages.h"
#include "settings/Settings.h"

namespace {

// The real MIDI system, or one without devices when none works here, so that the window still
// opens and the link reports the ports it could not open; `problem` then says why.
std::unique_ptr<nq480::MidiSystem> OpenMidiSystem(std::string& problem) {
    if (auto midi = nq480::OpenPortSystem("", "nq480-programmer", problem)) return midi;
    qWarning("No MIDI system: %s", problem.c_str());
    return std::make_unique<nq480::NoMidiSystem>();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything slow loads: a stop asked for while the window is still to come closes it
    // once it is there.
    nq480::platform::StopSignals stopSignals;
    nq480::platform::WriteToParentConsole();
    nq480::RouteQtMessages("nq480-programmer");
    // Read before QApplication exists, so --help and --version work without a display. Qt's
    // own options (-platform, -style, ...) are left for QApplication.
    CLI::App options{"NQ480 flash programmer: the desktop application that updates the NQ480 "
                     "module's firmware over MIDI. The MIDI ports and the last chosen files "
                     "come from the settings.",
                     "nq480-programmer"};
    options.set_version_flag("-V,--version", std::string("nq480-programmer ") + NQ480_VERSION);
    std::string file;
    options.add_option("FILE", file,
                       "flash file to open once the ports are open, as File > Open does");
    options.allow_extras();
    try {
        const nq480::platform::Utf8Arguments arguments(argc, argv);
        options.parse(arguments.Count(), arguments.Values());
    } catch (const CLI::Success& done) {  // --help and --version
        return options.exit(done);
    } catch (const CLI::ParseError& error) {
        options.exit(error);
        return 2;  // a usage error, as for nq480-flash and nq480-sim
    }

    const auto application = [&] {
        const nq480::ExitWithoutDisplay noDisplay;
        return std::make_unique<QApplication>(argc, argv);
    }();
    application->setWindowIcon(nq480::ApplicationIcon());
    // Ties the windows to the installed desktop entry, whose icon and name the desktop shows.
    QGuiApplication::setDesktopFileName(QStringLiteral("nq480-programmer"));
    try {
        // The file is read again from what QApplication left of the command line: a value of one of
        // Qt's options (-platform offscreen) is no file.
        file.clear();
        std::vector<std::string> remaining;
        for (const QString& argument : QCoreApplication::arguments().mid(1))
            remaining.push_back(argument.toStdString());
        std::ranges::reverse(remaining);  // CLI11 takes the arguments last first
        options.clear();
        options.parse(remaining);
        nq480::SETTINGS AppSettings;
        nq480::QtModalDialogs dialogs;
        std::string midiProblem;
        const auto midi = OpenMidiSystem(midiProblem);
        // The port dialog and the disclaimer are made, hidden, with the main window.
        nq480::TMainForm MainForm(*midi, AppSettings, dialogs);
        MainForm.SelectMidi->SetMidiSystemProblem(midiProblem);
        if (!file.empty()) MainForm.OpenWhenShown(file);
        MainForm.show();
        const nq480::OutsideStop outsideStop(MainForm, stopSignals);
        application->exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QString(), QString::fromUtf8(error.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QString(), QString());
    }
    return 0;
}
