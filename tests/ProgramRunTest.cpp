// Check connection, Program, Open and Save as from the main window, against the simulated
// module over the in-process loopback.
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "AppFixture.h"
#include "AppTests.h"
#include "image/Srec.h"
#include "platform/FileName.h"
#include "support/NamedPipe.h"

namespace nq480::test {

using platform::NamedPipe;
namespace {

// Logged before the module has answered, so this line is expected both in runs that identify the
// module and in the one that finds a mismatch.
const QString CHECKING = QStringLiteral("Checking for hardware: NQ480 V1.0");

}  // namespace

// Each slot builds its own SimulatedWindow, so no test depends on the order of the slots. The
// pattern is the same throughout: queue the file dialog's answers, note how many log lines there
// are, trigger the button or action, then compare only the lines added since. The log is compared
// as soon as the trigger returns, which holds only while a whole run finishes inside that call. A
// slot ending in _data supplies the rows for the slot with the same name without the suffix.
class ProgramRunTest : public QObject {
    Q_OBJECT

private slots:
    void cleanRunLogsEveryStepAndCopiesTheImage();
    void identifyFailureStopsBeforeErasing();
    void blockFailingTwiceAbortsTheRun();
    void verifyPassingAtTheSixthTrySucceeds();
    void checkConnectionIdentifiesOnly();
    void programWithoutFileAndCancelledDialogSendsNothing();
    void openRemembersTheChosenFile();
    void rejectedFileLeavesAnEmptyBar();
    void openOfANamedPipeKeepsTheLoadedFile();
    void saveAsWithoutFileDoesNothing();
    void saveAsWritesTheUpdate();
    void saveAsIntoAFolderThatIsNotThereShowsTheBox();
    void failedSettingsWriteStopsOpenAndProgram();
    void imageWithoutBlocksIsRefusedBeforeAnythingIsSent_data();
    void imageWithoutBlocksIsRefusedBeforeAnythingIsSent();
    void refusedFileSaysWhyOnStderr_data();
    void refusedFileSaysWhyOnStderr();
};

namespace {

// Qt's warnings, which the application prints on its stderr, while it lives.
class CapturedWarnings {
public:
    // The list is static, so it still holds lines from an earlier capture and has to be emptied
    // here. For the same reason two captures must not overlap: the second would wipe what the
    // first had gathered.
    CapturedWarnings() : previous_(qInstallMessageHandler(&Capture)) { said().clear(); }
    // QCOMPARE and QVERIFY return from the test when they fail, so the handler is put back here,
    // where an early return also passes.
    ~CapturedWarnings() { qInstallMessageHandler(previous_); }
    // Qt takes a plain function pointer as its handler, with no room for an object, so the lines
    // are kept where a static function can reach them.
    static QStringList& said() {
        static QStringList lines;
        return lines;
    }

private:
    // The message type is ignored, so debug and critical messages are gathered as well as
    // warnings. Nothing is passed on to the previous handler while this one is installed.
    static void Capture(QtMsgType, const QMessageLogContext&, const QString& text) {
        said() << text;
    }
    QtMessageHandler previous_;
};

// Data that all lies beyond the flash, as in a file for another device: no non-blank block.
const char BEYOND_THE_FLASH[] = "S2080F000001020304DE\nS9030000FC\n";

}  // namespace

void ProgramRunTest::cleanRunLogsEveryStepAndCopiesTheImage() {
    SimulatedWindow window;
    const int before = window.form->Status->Lines().size();
    // No file is loaded yet, so Program opens the file dialog itself. The answer must be queued
    // before the click, because the dialog is asked and answered within it.
    window.dialogs.answers.push_back(platform::Utf8FromPath(window.files.Write("clean.mot", FlashFileText(3))));
    std::vector<int> positions;
    QObject::connect(window.form->Progress, &QProgressBar::valueChanged,
                     [&positions](int value) { positions.push_back(value); });

    QTest::mouseClick(window.form->ProgramButton, Qt::LeftButton);

    const QString name = QString::fromStdString(platform::Utf8FromPath(window.files.path / "clean.mot"));
    QCOMPARE(window.LinesFrom(before),
             (QStringList{"", "", "Opening " + name, "File is OK", "Ready to upload to module",
                          CHECKING, "Correct module identified", "Erasing module", "Erased OK",
                          "Programming...", "Verifying data", "Programming completed successfully",
                          "Rebooting module..."}));
    // The module's state is read only after the loopback has gone quiet, since the last messages
    // may still be on their way when the click returns.
    QVERIFY(window.midi.WaitUntilIdle(std::chrono::seconds(5)));
    // The whole flash is compared, not just the three blocks written, so a stray write elsewhere
    // would show too.
    QVERIFY(window.module.Flash() == window.form->Session().file.FlashImage);
    QCOMPARE(window.module.RestartCount(), 1);
    QCOMPARE(window.form->Progress->Maximum(), 3);
    QCOMPARE(window.form->Progress->Position(), 3);
    // QProgressBar emits valueChanged only when the value differs from the last one. Two arrivals
    // at 3 therefore mean that the bar filled, was set back and filled a second time during the
    // one run.
    QCOMPARE(std::count(positions.begin(), positions.end(), 3), 2);
    QVERIFY(!window.form->Busy);
}

void ProgramRunTest::identifyFailureStopsBeforeErasing() {
    ModuleFaults faults;
    // The module does answer, but with a mismatch. The log therefore has the incompatibility line
    // first and then the general advice about wiring.
    faults.identificationMismatch = true;
    SimulatedWindow window(faults);
    // Load comes before the line count, so the lines about opening the file stay out of the
    // comparison.
    window.Load(2);
    const int before = window.form->Status->Lines().size();

    window.form->ProgramButtonClick();

    QCOMPARE(window.LinesFrom(before),
             (QStringList{"", "", CHECKING, "This module is not compatible",
                          "Unable to find the module", "Check wiring and port configuration"}));
    QVERIFY(window.midi.WaitUntilIdle(std::chrono::seconds(5)));
    // Nothing was erased, so there is nothing to recover from and no restart is sent, unlike a run
    // that aborts while programming.
    QCOMPARE(window.module.RestartCount(), 0);
    QCOMPARE(window.form->Progress->Position(), 0);
}

void ProgramRunTest::blockFailingTwiceAbortsTheRun() {
    ModuleFaults faults;
    // The second of three blocks; blocks lie at every other block address.
    faults.scripted.push_back({PROGRAM_BLOCK, 2 * BLOCK_SIZE, 9, 2});
    // The scripted entry gives the command, the block address, the status to answer and how many
    // times. Status 9 is given twice, so both tries at the second block fail; with a count of 1
    // the second try would get the module's own answer.
    SimulatedWindow window(faults);
    window.Load(3);
    const int before = window.form->Status->Lines().size();

    window.form->ProgramButtonClick();

    QCOMPARE(
        window.LinesFrom(before),
        (QStringList{"", "", CHECKING, "Correct module identified", "Erasing module", "Erased OK",
                     "Programming...", "Program failed", "Program failed", "Programming aborted",
                     "Attempting to recover..", "Rebooting module..."}));
    QVERIFY(window.midi.WaitUntilIdle(std::chrono::seconds(5)));
    // The failed block still moves the bar; the third block is never sent.
    QCOMPARE(window.form->Progress->Position(), 2);
    const Image& flash = window.module.Flash();
    // The three blocks start at 0, 2 and 4 times BLOCK_SIZE, so this range is exactly the third
    // one. Finding it erased shows that the run stopped before reaching it.
    QVERIFY(std::all_of(flash.begin() + 4 * BLOCK_SIZE, flash.begin() + 5 * BLOCK_SIZE,
                        [](uint8_t b) { return b == ERASED_BYTE; }));
    // An aborted run still restarts the module once, as its recovery step.
    QCOMPARE(window.module.RestartCount(), 1);
}

void ProgramRunTest::verifyPassingAtTheSixthTrySucceeds() {
    ModuleFaults faults;
    // The first block's verify is answered with status 11 five times. The sixth try gets the
    // module's real answer, which is a match because the block was programmed properly.
    faults.scripted.push_back({VERIFY_BLOCK, 0, 11, 5});
    SimulatedWindow window(faults);
    window.Load(2);
    const int before = window.form->Status->Lines().size();

    window.form->ProgramButtonClick();

    QStringList expected{"",
                         "",
                         CHECKING,
                         "Correct module identified",
                         "Erasing module",
                         "Erased OK",
                         "Programming...",
                         "Verifying data"};
    // One line for each failed try, with no second "Programming..." among them: the block is
    // verified again, not written again.
    for (int attempt = 0; attempt < 5; ++attempt) expected << "Verify failed";
    expected << "Programming completed successfully"
             << "Rebooting module...";
    QCOMPARE(window.LinesFrom(before), expected);
    // The bar counts blocks, not tries, so five repeats on the first block leave it at 2 of 2.
    QCOMPARE(window.form->Progress->Position(), 2);
}

void ProgramRunTest::checkConnectionIdentifiesOnly() {
    SimulatedWindow window;
    const int before = window.form->Status->Lines().size();

    QTest::mouseClick(window.form->CheckButton, Qt::LeftButton);

    QCOMPARE(window.LinesFrom(before),
             (QStringList{"", "", CHECKING, "Correct module identified"}));
    QVERIFY(window.midi.WaitUntilIdle(std::chrono::seconds(5)));
    // Only the identify request counts; the acknowledgement sent after the reply is not a request.
    QCOMPARE(window.module.RequestCount(), 1);
}

void ProgramRunTest::programWithoutFileAndCancelledDialogSendsNothing() {
    SimulatedWindow window;
    const int before = window.form->Status->Lines().size();

    // No answer is queued, so the dialog comes back as cancelled. The two blank lines are written
    // before the dialog is asked, which is why they appear even though nothing else happens.
    window.form->ProgramButtonClick();

    QCOMPARE(window.LinesFrom(before), (QStringList{"", ""}));
    QCOMPARE(window.dialogs.asked.size(), size_t(1));
    QCOMPARE(window.module.RequestCount(), 0);
    QVERIFY(!window.form->Busy);
}

void ProgramRunTest::openRemembersTheChosenFile() {
    SimulatedWindow window;
    window.Load(1);
    // An explicit cancel for the second dialog. It also lets the last check show that cancelling
    // keeps the file already loaded.
    window.dialogs.answers.push_back(std::nullopt);
    window.form->Open1->trigger();

    QCOMPARE(window.dialogs.asked.size(), size_t(2));
    QCOMPARE(window.dialogs.asked[0].pattern, QStringLiteral("*.mot"));
    // Load goes through the same dialog, so the first entry is its own; no earlier choice was
    // stored then, hence the empty start folder.
    QCOMPARE(window.dialogs.asked[0].initialFolder, std::string());
    // What is remembered is the full path with the file name, not just the folder.
    QCOMPARE(window.dialogs.asked[1].initialFolder, platform::Utf8FromPath(window.files.path / "update.mot"));
    QCOMPARE(window.form->Progress->Maximum(), 1);
}

void ProgramRunTest::rejectedFileLeavesAnEmptyBar() {
    SimulatedWindow window;
    const int before = window.form->Status->Lines().size();
    // The bytes before the checksum add up to 07+00+00+01+02+03+04 = 11 hex, whose complement is
    // EE. The record ends in EF, so it is well formed but fails its checksum.
    const auto name = window.files.Write("bad.mot", "S107000001020304EF\n");
    window.dialogs.answers.push_back(platform::Utf8FromPath(name));

    window.form->Open1->trigger();

    QCOMPARE(
        window.LinesFrom(before),
        (QStringList{"Opening " + QString::fromStdString(platform::Utf8FromPath(name)), "File is corrupted"}));
    QVERIFY(!window.form->Session().file.FileText);
    // Maximum() with a capital is the number of blocks the form set, while maximum() is Qt's own
    // range. The two differ here, and both are checked.
    QCOMPARE(window.form->Progress->Maximum(), 0);
    // Shown as an empty bar, not as Qt's busy animation for a range of 0 to 0.
    QVERIFY(window.form->Progress->maximum() > 0);
    QCOMPARE(window.form->Progress->value(), 0);
}

void ProgramRunTest::openOfANamedPipeKeepsTheLoadedFile() {
#ifdef Q_OS_UNIX
    SimulatedWindow window;
    window.Load(1);
    const int before = window.form->Status->Lines().size();
    const NamedPipe pipe(window.files.path / "pipe.mot");
    window.dialogs.answers.push_back(pipe.path.string());

    // Opening the pipe would freeze the window until something wrote to it.
    window.form->Open1->trigger();

    QVERIFY(!pipe.HeldAReader());
    // There is no "Opening" line, unlike for a file with bad contents: the pipe is turned down
    // before that point, so the loaded file and its bar stay as they were.
    QCOMPARE(window.LinesFrom(before), QStringList{"Unable to open file"});
    QVERIFY(window.form->Session().file.FileText.has_value());
    QCOMPARE(window.form->Progress->Maximum(), 1);
#else
    QSKIP("named pipes in the file system are a POSIX matter");
#endif
}

void ProgramRunTest::saveAsWithoutFileDoesNothing() {
    SimulatedWindow window;
    const QStringList lines = window.form->Status->Lines();

    window.form->SaveAs->trigger();

    QCOMPARE(window.form->Status->Lines(), lines);
    // With nothing to save, the action ends before a dialog is asked for, and no message box
    // appears either.
    QVERIFY(window.dialogs.asked.empty());
    QVERIFY(window.dialogs.messages.empty());
}

void ProgramRunTest::saveAsWritesTheUpdate() {
    SimulatedWindow window;
    window.Load(2);
    const int before = window.form->Status->Lines().size();
    const auto out = window.files.path / "update.mid";
    window.dialogs.answers.push_back(platform::Utf8FromPath(out));

    window.form->SaveAs->trigger();

    QCOMPARE(window.LinesFrom(before), QStringList{"UH???"});
    // Load has already asked for a *.mot file, so the save dialog is the last entry, not the
    // first.
    QCOMPARE(window.dialogs.asked.back().pattern, QStringLiteral("*.mid"));
    // The size grows by 79 bytes per block on top of 104: with the two blocks loaded, 104 + 158 =
    // 262.
    QCOMPARE(ReadFile(out).size(), size_t(104 + 79 * 2));
    QCOMPARE(window.form->Progress->Position(), 2);
    // Despite the key's name, the value stored is the whole path of the saved file.
    QCOMPARE(window.settings.store.LoadString("LastSaveDirectory", ""), platform::Utf8FromPath(out));
    QVERIFY(window.dialogs.messages.empty());
}

void ProgramRunTest::saveAsIntoAFolderThatIsNotThereShowsTheBox() {
    SimulatedWindow window;
    window.Load(1);
    window.dialogs.answers.push_back(platform::Utf8FromPath(window.files.path / "missing" / "update.mid"));

    window.form->SaveAs->trigger();

    // A failed save is reported in a message box, whereas Open writes the same text to the log.
    QCOMPARE(window.dialogs.messages.size(), size_t(1));
    QCOMPARE(window.dialogs.messages[0].caption, std::string("Save as"));
    QCOMPARE(window.dialogs.messages[0].text, std::string("Unable to open file"));
}

void ProgramRunTest::failedSettingsWriteStopsOpenAndProgram() {
    SimulatedWindow window;
    // Writes are blocked only once the window exists, so the first store to fail is the one made
    // after the file is chosen. That store comes before the file is opened, so there is no
    // "Opening" line.
    window.settings.BlockWrites();
    const int before = window.form->Status->Lines().size();
    window.dialogs.answers.push_back(platform::Utf8FromPath(window.files.Write("x.mot", FlashFileText(1))));

    window.form->ProgramButtonClick();

    // The store of the chosen name failed: the box says so, nothing is loaded or sent.
    QCOMPARE(window.LinesFrom(before), (QStringList{"", ""}));
    QCOMPARE(window.dialogs.messages.size(), size_t(1));
    QCOMPARE(window.dialogs.messages[0].text,
             std::string("Failed to set data for 'LastDirectory'"));
    QVERIFY(!window.form->Session().file.FileText);
    QCOMPARE(window.module.RequestCount(), 0);
    QVERIFY(!window.form->Busy);
}

void ProgramRunTest::imageWithoutBlocksIsRefusedBeforeAnythingIsSent_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("openedFirst");  // else Program's own dialog opens it
    // A lone S9 record is a valid file with no data. It loads without complaint, and the refusal
    // has to come from Program.
    QTest::newRow("no data, opened first") << QByteArray("S9030000FC\n") << true;
    QTest::newRow("no data, opened by Program") << QByteArray("S9030000FC\n") << false;
    // This file is also valid: its S2 record puts four bytes at address 0F0000 with a correct
    // checksum. It shows that the check looks at the blocks to program, not at whether the file
    // holds data.
    QTest::newRow("data beyond the flash") << QByteArray(BEYOND_THE_FLASH) << true;
}

void ProgramRunTest::imageWithoutBlocksIsRefusedBeforeAnythingIsSent() {
    QFETCH(QByteArray, contents);
    QFETCH(bool, openedFirst);
    SimulatedWindow window;
    const auto name = platform::Utf8FromPath(window.files.Write("other.mot", contents.toStdString()));
    // One answer serves both kinds of row: either Open uses it up here, or Program's dialog does
    // later.
    window.dialogs.answers.push_back(name);
    if (openedFirst) {
        window.form->Open1->trigger();
        QVERIFY(window.form->Session().file.FileText.has_value());
    }
    // Counted after the optional opening, so the loading lines are expected only in the row where
    // Program opens the file itself.
    const int before = window.form->Status->Lines().size();
    // A copy, not a reference, since it must keep the contents from before the run for the
    // comparison afterwards.
    const Image erasedFlash = window.module.Flash();
    const CapturedWarnings warnings;

    window.form->ProgramButtonClick();

    const QStringList loading{"Opening " + QString::fromStdString(name), "File is OK",
                              "Ready to upload to module"};
    QCOMPARE(window.LinesFrom(before), QStringList({"", ""}) + (openedFirst ? QStringList() : loading));
    // Not even the identify request goes out, which is also why the checking line is absent from
    // the log.
    QCOMPARE(window.module.RequestCount(), 0);
    QVERIFY(window.module.Flash() == erasedFlash);
    QCOMPARE(window.dialogs.messages.size(), size_t(1));
    QCOMPARE(window.dialogs.messages[0].caption, std::string("NQ480 flash programmer"));
    QCOMPARE(window.dialogs.messages[0].text,
             std::string("No non-blank block to program: the run would erase the module and "
                         "write nothing."));
    // contains() on a string list matches whole entries, so the warning must be exactly this text,
    // which lacks the capital and the full stop of the box's version.
    QVERIFY(warnings.said().contains(QStringLiteral(
        "no non-blank block to program: the run would erase the module and write nothing")));
    QVERIFY(!window.form->Busy);
}

void ProgramRunTest::refusedFileSaysWhyOnStderr_data() {
    QTest::addColumn<QByteArray>("contents");  // empty: no such file
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<QString>("why");
    QTest::newRow("bad checksum") << QByteArray("S107000001020304EF\n")
                                  << QStringLiteral("File is corrupted")
                                  << QStringLiteral("checksum");
    QTest::newRow("missing") << QByteArray() << QStringLiteral("Unable to open file")
                             << QStringLiteral("No such file or directory");
}

void ProgramRunTest::refusedFileSaysWhyOnStderr() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, lastLine);
    QFETCH(QString, why);
    SimulatedWindow window;
    // Empty contents select a path at which no file was written, so opening it fails in the file
    // system and not in the parser.
    const auto path = contents.isEmpty() ? window.files.path / "missing.mot"
                                         : window.files.Write("refused.mot", contents.toStdString());
    const QString name = QString::fromStdString(platform::Utf8FromPath(path));
    window.dialogs.answers.push_back(name.toStdString());
    const int before = window.form->Status->Lines().size();
    const CapturedWarnings warnings;

    window.form->Open1->trigger();

    // The log keeps its lines; stderr says why, naming the file.
    QCOMPARE(window.LinesFrom(before).last(), lastLine);
    // The path is escaped because its dots, and backslashes on Windows, have a meaning in a
    // pattern. The anchor keeps only messages that start with the file's name, leaving out
    // unrelated Qt output.
    const QStringList aboutTheFile = warnings.said().filter(QRegularExpression(
        QStringLiteral("^") + QRegularExpression::escape(name) + QStringLiteral(": ")));
    QCOMPARE(aboutTheFile.size(), 1);
    QVERIFY2(aboutTheFile[0].contains(why, Qt::CaseInsensitive), qPrintable(aboutTheFile[0]));
}

// qExec returns the number of failed tests, so 0 means that all passed. The slots create widgets,
// so a QApplication has to exist by the time they run.
int RunProgramRunTest(int argc, char** argv) {
    ProgramRunTest test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace nq480::test

#include "ProgramRunTest.moc"
