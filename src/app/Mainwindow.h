#pragma once
// The main window: the status log, the progress bar, the Check connection and Program buttons,
// the File, Configure and Help menus, and the busy filter that keeps mouse and menu input away
// from every form of the application while a Program run is in progress.
//
// It owns the module link (made when the window is first shown, replaced by the port dialog)
// and refuses to start a command that would use or replace the link while it is in use:
// keyboard input outside the menus passes the busy filter, and the link runs the window's
// events while it waits.
// For the same time it stays open: a run cut short leaves the module without firmware, and
// every run ends within seconds.
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <memory>
#include <optional>
#include <string>

#include "app/Disclaimer.h"
#include "app/MidiSelect.h"
#include "app/ModalDialogs.h"
#include "app/ProgressBar.h"
#include "app/QtEventPump.h"
#include "app/StatusMemo.h"
#include "core/StatusLog.h"
#include "link/MidiSystem.h"
#include "link/Programmer.h"
#include "settings/Settings.h"
#include "update/UpdateSession.h"

namespace nq480 {

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    TMainForm(MidiSystem& midi, SETTINGS& settings, ModalDialogs& dialogs);
    ~TMainForm() override;

    // The form's controls, menus and dialogs, by the names the program has always used.
    StatusMemo* Status;
    ProgressBar* Progress;
    QPushButton* CheckButton;
    QPushButton* ProgramButton;
    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* Open1;
    QAction* SaveAs;
    QAction* N1;
    QAction* Exit1;
    QMenu* Configure1;
    QAction* Incomingmidiport1;
    QAction* Midiout1;
    QMenu* Help1;
    QAction* Instructions1;
    QAction* N2;
    QAction* Disclaimer1;
    QAction* About1;
    TSelectMidi* SelectMidi;
    TDisclaimerForm* DisclaimerForm;

    // Set for the whole of a Program run; the busy filter reads it.
    bool Busy = false;

    // Null until the window is first shown.
    PROGLOW* CurrentLink() const { return session_.Link(); }
    // The window's update: the file it has loaded.
    const UpdateSession& Session() const { return session_; }
    // Whether a command may use or replace the link now.
    bool LinkIsFree() const;
    // Closes the ports of the link (logging each) and opens the ones the settings name.
    void ReplaceLink();

    // Opens the flash file `name` as File > Open would, once the window is first shown and has
    // opened its ports: the file given on the command line (a double-click on a .mot file).
    void OpenWhenShown(std::string name);

    void AppMessageFilter(uint32_t message, bool& handled) const;

    // Asked from outside to stop (logout, kill, a terminal closed): a Program run in progress
    // stops after its current transaction and restarts the module, as the command line's
    // Ctrl-C stops it, and the window closes once the run or check in progress has ended; with
    // none in progress it closes at once.
    void StopFromOutside();

    void CheckButtonClick();
    void ProgramButtonClick();
    void RunProgramming();
    void Open1Click();
    void SaveAsClick();
    void Exit1Click();
    void Incomingmidiport1Click();
    void Midiout1Click();
    void Instructions1Click();
    void Disclaimer1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
    void BuildMenu();
    void FormCreate();
    void FormShow();
    bool OpenCommand();
    bool OpenNamedFile(const std::string& name);
    void CloseWhenAskedFromOutside();
    // Whether a receiver belongs to one of the application's forms, its menus included; the
    // file dialogs and message boxes run their own loops and take input even while Busy.
    bool OnForm(const QObject* receiver) const;

    MidiSystem& midi_;
    SETTINGS& settings_;
    ModalDialogs& dialogs_;
    QtEventPump pump_;
    UpdateSession session_;
    std::optional<std::string> fileToOpen_;
    bool closeWhenFree_ = false;
};

}  // namespace nq480
