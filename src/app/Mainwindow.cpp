#include "app/Mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QScopedValueRollback>
#include <QShowEvent>
#include <QWidget>
#include <cctype>
#include <utility>

#include "app/BusyCursor.h"
#include "app/FormStyle.h"
#include "app/Instructions.h"
#include "app/MessageFilter.h"
#include "export/UpdateExport.h"
#include "image/FlashFile.h"
#include "update/Update.h"

namespace nq480 {
namespace {

const FileDialogKind OPEN_DIALOG{QStringLiteral("Flash files"), QStringLiteral("*.mot"),
                                 QStringLiteral("mot")};
const FileDialogKind SAVE_DIALOG{QStringLiteral("Midi files"), QStringLiteral("*.mid"),
                                 QStringLiteral("mid")};

}  // namespace

TMainForm::TMainForm(MidiSystem& midi, SETTINGS& settings, ModalDialogs& dialogs)
    : midi_(midi), settings_(settings), dialogs_(dialogs) {
    BuildForm();
    qApp->installEventFilter(this);
    Busy = false;
    FormCreate();
    SelectMidi = new TSelectMidi(*this, midi_, settings_);
    DisclaimerForm = new TDisclaimerForm(this);

    session_.log.SetSink(
        [this](const std::string& line) { Status->AppendLine(QString::fromStdString(line)); });
    // A write that fails stops the command that made it; this box tells the user, stderr why.
    settings_.OnWriteFailure([this](const std::string& message, const std::string& reason) {
        qWarning("%s: %s", message.c_str(), reason.c_str());
        dialogs_.ShowMessage(this, windowTitle().toStdString(), message);
    });
}

TMainForm::~TMainForm() {
    qApp->removeEventFilter(this);
    settings_.OnWriteFailure(nullptr);
    // Closing the ports at the end adds nothing to the log.
    session_.log.SetSink(nullptr);
    session_.CloseLink();
}

void TMainForm::BuildForm() {
    setObjectName(QStringLiteral("MainForm"));
    setFont(FormFont());

    auto* const client = new QWidget(this);
    client->setFixedSize(432, 183);
    setCentralWidget(client);

    Status = new StatusMemo(client);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setGeometry(8, 8, 417, 113);

    Progress = new ProgressBar(client);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setGeometry(8, 128, 417, 17);

    CheckButton = new QPushButton(QStringLiteral("Check connection"), client);
    CheckButton->setObjectName(QStringLiteral("CheckButton"));
    CheckButton->setGeometry(88, 152, 105, 25);
    connect(CheckButton, &QPushButton::clicked, this, &TMainForm::CheckButtonClick);

    ProgramButton = new QPushButton(QStringLiteral("&Program"), client);
    ProgramButton->setObjectName(QStringLiteral("ProgramButton"));
    ProgramButton->setGeometry(232, 152, 105, 25);
    connect(ProgramButton, &QPushButton::clicked, this, &TMainForm::ProgramButtonClick);

    // The bar comes between the log and Program, but like every progress bar it takes no focus.
    Progress->setFocusPolicy(Qt::NoFocus);
    setTabOrder(CheckButton, Status);
    setTabOrder(Status, ProgramButton);
    CheckButton->setFocus();

    BuildMenu();
    // Not resizable: the window keeps the size of its menu bar and its client area.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TMainForm::BuildMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    const auto item = [this](QMenu* menu, const char* name, const QString& caption, auto handler) {
        QAction* const action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    const auto separator = [](QMenu* menu, const char* name) {
        QAction* const action = menu->addSeparator();
        action->setObjectName(QLatin1String(name));
        return action;
    };

    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Open1 = item(File1, "Open1", QStringLiteral("&Open"), &TMainForm::Open1Click);
    SaveAs = item(File1, "SaveAs", QStringLiteral("&Save as"), &TMainForm::SaveAsClick);
    N1 = separator(File1, "N1");
    Exit1 = item(File1, "Exit1", QStringLiteral("&Exit"), &TMainForm::Exit1Click);

    Configure1 = MainMenu1->addMenu(QStringLiteral("&Configure"));
    Configure1->setObjectName(QStringLiteral("Configure1"));
    Incomingmidiport1 = item(Configure1, "Incomingmidiport1", QStringLiteral("Midi &In"),
                             &TMainForm::Incomingmidiport1Click);
    Midiout1 = item(Configure1, "Midiout1", QStringLiteral("Midi &Out"), &TMainForm::Midiout1Click);

    Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Instructions1 = item(Help1, "Instructions1", QStringLiteral("&Instructions"),
                         &TMainForm::Instructions1Click);
    N2 = separator(Help1, "N2");
    Disclaimer1 =
        item(Help1, "Disclaimer1", QStringLiteral("&Disclaimer"), &TMainForm::Disclaimer1Click);
    // Shown and enabled, and does nothing.
    About1 = Help1->addAction(QStringLiteral("&About"));
    About1->setObjectName(QStringLiteral("About1"));
}

void TMainForm::FormCreate() { setWindowTitle(QStringLiteral("NQ480 flash programmer")); }

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (session_.Link()) return;
    FormShow();
    if (const auto name = std::exchange(fileToOpen_, std::nullopt)) OpenNamedFile(*name);
}

void TMainForm::OpenWhenShown(std::string name) { fileToOpen_ = std::move(name); }

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!LinkIsFree()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TMainForm::FormShow() { session_.OpenLink(midi_, settings_, &pump_); }

bool TMainForm::LinkIsFree() const { return !Busy && !session_.Busy(); }

void TMainForm::ReplaceLink() {
    if (!LinkIsFree()) return;
    session_.OpenLink(midi_, settings_, &pump_);
}

void TMainForm::AppMessageFilter(uint32_t message, bool& handled) const {
    handled = Busy && DroppedWhileBusy(message);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (!Busy) return false;
    // Every event of the application passes here: the event's kind is told apart first, and
    // only input is looked at further.
    const auto message = MessageNumberOf(watched, event);
    if (!message || !OnForm(watched)) return false;
    bool handled = false;
    AppMessageFilter(*message, handled);
    return handled;
}

bool TMainForm::OnForm(const QObject* receiver) const {
    if (!receiver->isWidgetType()) return false;
    const QWidget* form = static_cast<const QWidget*>(receiver)->window();
    // A menu pops up as a window of its own; it belongs to the form of the bar it drops from.
    while (qobject_cast<const QMenu*>(form) && form->parentWidget()) {
        form = form->parentWidget()->window();
    }
    return form == this || form == SelectMidi || form == DisclaimerForm;
}

void TMainForm::CheckButtonClick() {
    if (!session_.Link() || !LinkIsFree()) return;
    CheckConnection(session_);
    CloseWhenAskedFromOutside();
}

void TMainForm::ProgramButtonClick() {
    if (!session_.Link() || !LinkIsFree()) return;
    {
        const QScopedValueRollback busy(Busy, true);
        // The busy filter drops the mouse on these forms; the cursor tells why.
        const BusyCursor waiting{this, SelectMidi, DisclaimerForm};
        RunProgramming();
    }
    CloseWhenAskedFromOutside();
}

void TMainForm::StopFromOutside() {
    if (LinkIsFree()) {
        close();
        return;
    }
    closeWhenFree_ = true;
    // A check is one transaction: it ends by itself.
    if (Busy) session_.stop.Request();
}

void TMainForm::CloseWhenAskedFromOutside() {
    if (std::exchange(closeWhenFree_, false)) close();
}

void TMainForm::RunProgramming() {
    if (nq480::RunProgramming(session_, *Progress, [this] { return OpenCommand(); }) !=
        UpdateResult::NothingToProgram)
        return;
    // Nothing was sent. The box says why, as the worst a run can do is at stake: a module
    // erased and left empty under a log that says the run succeeded.
    std::string why = NO_BLOCK_TO_PROGRAM;
    qWarning("%s", why.c_str());
    why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    dialogs_.ShowMessage(this, windowTitle().toStdString(), why + ".");
}

void TMainForm::Open1Click() {
    if (!LinkIsFree()) return;
    OpenCommand();
}

bool TMainForm::OpenCommand() {
    const std::string initial = settings_.LoadString(LAST_DIRECTORY_SETTING, "");
    const auto name = dialogs_.ChooseFile(this, OPEN_DIALOG, initial);
    return name && OpenNamedFile(*name);
}

bool TMainForm::OpenNamedFile(const std::string& name) {
    if (!settings_.StoreString(LAST_DIRECTORY_SETTING, name)) return false;
    LoadReport report;
    const bool loaded = OpenFlashFile(session_.file, session_.log, name, *Progress, &report);
    // The log keeps its lines; why a file was refused, or what in it may surprise, goes to
    // stderr with Qt's own messages, as the command line says it.
    if (!report.problem.empty()) qWarning("%s: %s", name.c_str(), report.problem.c_str());
    for (const std::string& warning : report.warnings)
        qWarning("warning: %s: %s", name.c_str(), warning.c_str());
    return loaded;
}

void TMainForm::SaveAsClick() {
    if (!LinkIsFree() || !session_.file.FileText) return;
    session_.log.AddStatusLine(SAVE_AS_LINE);
    const std::string initial = settings_.LoadString(LAST_SAVE_DIRECTORY_SETTING, "");
    const auto name = dialogs_.ChooseFile(this, SAVE_DIALOG, initial);
    if (!name) return;
    if (!settings_.StoreString(LAST_SAVE_DIRECTORY_SETTING, *name)) return;
    std::string problem;
    const ExportResult result =
        ExportMidiFile(session_.file.FlashImage, *name, *Progress, &problem);
    if (result != ExportResult::Written) {
        // The box shows the failure; why it failed goes to stderr with Qt's own messages.
        qWarning("%s: %s: %s", ExportFailureText(result).data(), name->c_str(), problem.c_str());
        dialogs_.ShowMessage(nullptr, "Save as", std::string(ExportFailureText(result)));
    }
}

void TMainForm::Exit1Click() { close(); }

void TMainForm::Incomingmidiport1Click() { SelectMidi->ShowForMode(TSelectMidi::INPUT_MODE); }

void TMainForm::Midiout1Click() { SelectMidi->ShowForMode(TSelectMidi::OUTPUT_MODE); }

void TMainForm::Instructions1Click() {
    Status->Clear();
    for (int entry = 0; entry < INSTRUCTION_LINES_SHOWN; ++entry) {
        session_.log.AddStatusLine(std::string(InstructionLines[static_cast<size_t>(entry)]));
    }
    Status->ReplaceLine(0, QString());
}

void TMainForm::Disclaimer1Click() {
    DisclaimerForm->show();
    DisclaimerForm->raise();
    DisclaimerForm->activateWindow();
}

}  // namespace nq480
