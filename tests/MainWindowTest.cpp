// The main window's form, its Help menu and the disclaimer.
#include <QDir>
#include <QStyle>
#include <QTest>
#include <cstdlib>

#include "AppFixture.h"
#include "AppTests.h"
#include "app/AppIcon.h"
#include "image/Srec.h"
#include "platform/FileName.h"
#include "support/NamedPipe.h"
#ifdef Q_OS_UNIX
#endif

namespace nq480::test {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // False passes the event on to the widget; true would swallow it, and the bar under test
        // would never be drawn.
        return false;
    }
    int count = 0;
};

}  // namespace

using platform::NamedPipe;

// Qt Test finds the private slots through the meta-object and runs each as a test of its own. The
// slots that need a window build a new one, so no log line, menu state or bar position carries
// over from one to the next.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void formHasItsCaptionSizeAndControls() {
        SimulatedWindow window;
        TMainForm& form = *window.form;
        QCOMPARE(form.windowTitle(), QStringLiteral("NQ480 flash programmer"));
        // The central widget is measured, not the window, so the height of the menu bar, which
        // varies with the style, does not count.
        QCOMPARE(form.centralWidget()->size(), QSize(432, 183));
        QCOMPARE(form.minimumSize(), form.maximumSize());  // not resizable
        const std::pair<QWidget*, QRect> controls[] = {
            {form.Status, QRect(8, 8, 417, 113)},
            {form.Progress, QRect(8, 128, 417, 17)},
            {form.CheckButton, QRect(88, 152, 105, 25)},
            {form.ProgramButton, QRect(232, 152, 105, 25)},
        };
        for (const auto& [control, geometry] : controls) QCOMPARE(control->geometry(), geometry);
        QCOMPARE(form.CheckButton->text(), QStringLiteral("Check connection"));
        QCOMPARE(form.ProgramButton->text(), QStringLiteral("&Program"));
        QVERIFY(form.Status->isReadOnly());
        QCOMPARE(form.Progress->Maximum(), 100);
        QCOMPARE(form.Progress->Position(), 0);
        // Tab order: Check connection, the log, Program; the bar between them takes no focus.
        const QList<QWidget*> controlsInTabOrder{form.CheckButton, form.Status, form.ProgramButton};
        QList<QWidget*> chain;
        // The focus chain is a ring, so the walk ends even if one of the three controls were
        // missing from it: it would come round to Check connection again, fill the list with a
        // repeat and fail the comparison.
        for (QWidget* w = form.CheckButton; chain.size() < controlsInTabOrder.size();
             w = w->nextInFocusChain()) {
            if (controlsInTabOrder.contains(w)) chain << w;
        }
        QCOMPARE(chain, controlsInTabOrder);
        QCOMPARE(form.Progress->focusPolicy(), Qt::NoFocus);
        // QCOMPARE wants both sides of one type, hence the cast to the base class.
        QCOMPARE(form.focusWidget(), static_cast<QWidget*>(form.CheckButton));
        QVERIFY(!form.SelectMidi->isVisible());
        QVERIFY(!form.DisclaimerForm->isVisible());
    }

    // Built into the program, so the window has it before anything is installed: the sizes
    // desktops ask for most, each drawn at its own size.
    void iconIsBuiltInAtTheSizesDesktopsUse() {
        const QIcon icon = ApplicationIcon();
        for (const int side : {16, 32, 48, 256}) {
            // QIcon scales a large picture down on request, so the pixmap's size alone would not
            // show that a small one is missing. The list of available sizes is therefore checked
            // first.
            QVERIFY2(icon.availableSizes().contains(QSize(side, side)),
                     qPrintable(QStringLiteral("no %1-pixel icon").arg(side)));
            QCOMPARE(icon.pixmap(side).size(), QSize(side, side));
        }
    }

    void menusHoldTheirItemsInOrder() {
        SimulatedWindow window;
        TMainForm& form = *window.form;
        // Separators are written as "-", so the comparisons below also fix where the groups of a
        // menu are divided.
        const auto captions = [](QMenu* menu) {
            QStringList list;
            for (const QAction* action : menu->actions()) {
                list << (action->isSeparator() ? QStringLiteral("-") : action->text());
            }
            return list;
        };
        for (QMenu* menu : {form.File1, form.Configure1, form.Help1}) {
            for (const QAction* action : menu->actions()) {
                QVERIFY(action->isEnabled());
                QVERIFY(action->shortcut().isEmpty());
            }
        }
        QStringList menus;
        for (const QAction* action : form.MainMenu1->actions()) menus << action->text();
        QCOMPARE(menus, (QStringList{"&File", "&Configure", "&Help"}));
        QCOMPARE(captions(form.File1), (QStringList{"&Open", "&Save as", "-", "&Exit"}));
        QCOMPARE(captions(form.Configure1), (QStringList{"Midi &In", "Midi &Out"}));
        QCOMPARE(captions(form.Help1),
                 (QStringList{"&Instructions", "-", "&Disclaimer", "&About"}));
    }

    void startShowsOnlyTheLinksLines() {
        SimulatedWindow window;
        QCOMPARE(window.form->Status->Lines(), (QStringList{"Opened NQ480 MIDI Out for output.",
                                                            "Opened NQ480 MIDI In for input."}));
        QVERIFY(window.form->CurrentLink());
    }

    void startWithAFileOpensItAsFileOpenDoesOnceThePortsAreOpen() {
        TemporarySettings settings;
        SimulatedModule module;
        LoopbackMidi midi(module);
        AnsweredDialogs dialogs;
        TempDir files;
        const std::string name =
            platform::Utf8FromPath(files.Write("firmware.mot", FlashFileText(2)));

        // Built by hand, since the file name has to be handed over between construction and the
        // first show. The form is declared after the settings, ports and dialogs it is given, so
        // it is destroyed before them.
        TMainForm form(midi, settings.store, dialogs);
        form.OpenWhenShown(name);
        // Until the window is shown neither the ports nor the file have been touched; show() then
        // logs the two ports first and the file after them.
        QVERIFY(form.Status->Lines().isEmpty());
        form.show();

        QCOMPARE(form.Status->Lines(), (QStringList{"Opened NQ480 MIDI Out for output.",
                                                    "Opened NQ480 MIDI In for input.",
                                                    QString::fromStdString("Opening " + name),
                                                    "File is OK", "Ready to upload to module"}));
        QVERIFY(dialogs.asked.empty());
        // The whole path of the file is stored, not just its folder.
        QVERIFY(settings.store.LoadString(LAST_DIRECTORY_SETTING, "") == name);
        QCOMPARE(form.Progress->Maximum(), 2);
        // Shown again (after being hidden) it opens nothing more.
        form.hide();
        form.show();
        QCOMPARE(form.Status->Lines().size(), 5);
    }

    void startWithANamedPipeForTheSettingsFileOpensTheDefaultPorts() {
#ifdef Q_OS_UNIX
        TemporarySettings settings;
        QVERIFY(QDir(settings.folder.path()).mkpath(QStringLiteral("Brackwater")));
        // The pipe has to be in place before the form exists, so that a read of the stored ports
        // would meet it. Opening a pipe for reading waits until some writer opens it too, and this
        // test provides none.
        const NamedPipe pipe(
            QFile::encodeName(settings.folder.filePath("Brackwater/Quorvane.conf")).toStdString());
        SimulatedModule module;
        LoopbackMidi midi(module);
        AnsweredDialogs dialogs;

        // Reading the stored ports from the pipe would hold the window before it first shows.
        TMainForm form(midi, settings.store, dialogs);
        form.show();

        // Checked apart from the log, because the default ports alone would not show whether the
        // pipe had been opened on the way to them.
        QVERIFY(!pipe.HeldAReader());
        QCOMPARE(form.Status->Lines(), (QStringList{"Opened NQ480 MIDI Out for output.",
                                                    "Opened NQ480 MIDI In for input."}));
#else
        QSKIP("named pipes in the file system are a POSIX matter");
#endif
    }

    void statusLinesKeepEmptyLines() {
        SimulatedWindow window;
        // Removes the two lines about the ports, so that the comparison sees nothing but the lines
        // added here.
        window.form->Status->Clear();
        window.form->Session().log.AddStatusLine("");
        window.form->Session().log.AddStatusLine("");
        window.form->Session().log.AddStatusLine("after");
        QCOMPARE(window.form->Status->Lines(), (QStringList{"", "", "after"}));
    }

    void instructionsReplaceTheLogTheSameEachTime() {
        SimulatedWindow window;
        window.form->Session().log.AddStatusLine("an earlier line");
        window.form->Instructions1->trigger();
        const QStringList first = window.form->Status->Lines();
        // The second run starts from a log that already holds the instructions; appending instead
        // of replacing would give 56 lines, not 28.
        window.form->Instructions1->trigger();
        const QStringList second = window.form->Status->Lines();

        QCOMPARE(first.size(), 28);
        QCOMPARE(second, first);
        QCOMPARE(first.first(), QString());
        // The lines are compared character for character, trailing blanks included, so a change to
        // the program's text has to be made here as well.
        QCOMPARE(first[1],
                 QStringLiteral(
                     "Read these instructions fully before attempting to update your module!"));
        QCOMPARE(first[4], QStringLiteral("A PC running Windows 95 or later "));
        QCOMPARE(first[8], QStringLiteral(" "));
        QCOMPARE(first[12],
                 QStringLiteral("Connect midi out from the comuter to midi in on the expander "));
        QCOMPARE(first[26],
                 QStringLiteral("Connect everything up as before and run the programmer again."));
        QCOMPARE(first.last(), QString());

        window.form->Session().log.AddStatusLine("later");
        // Index 27 is the last of the 28 instruction lines, which is empty. A later status line
        // must follow it as a line of its own and not fill it.
        QCOMPARE(window.form->Status->Lines().mid(27), (QStringList{"", "later"}));
    }

    void disclaimerOpensModelessAndClosesWithEnterOrEscape() {
        SimulatedWindow window;
        TDisclaimerForm& disclaimer = *window.form->DisclaimerForm;
        const QStringList lines = disclaimer.Memo1->toPlainText().split('\n');
        QCOMPARE(lines.size(), 16);
        QCOMPARE(lines.first(), QStringLiteral(" "));
        QCOMPARE(lines[8], QStringLiteral("While all care has been taken to make updating  as "));
        QCOMPARE(lines.last(), QStringLiteral(" "));
        QCOMPARE(disclaimer.windowTitle(), QStringLiteral("Disclaimer"));
        QCOMPARE(disclaimer.size(), QSize(296, 222));

        // The second pass opens the form again after Enter has closed it, so reopening is covered
        // too. The key goes to Button1, which must therefore have the focus whenever the form
        // opens.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            window.form->Disclaimer1->trigger();
            QVERIFY(disclaimer.isVisible());
            QVERIFY(!disclaimer.isModal());
            QCOMPARE(disclaimer.focusWidget(), static_cast<QWidget*>(disclaimer.Button1));
            QTest::keyClick(disclaimer.Button1, key);
            QVERIFY(!disclaimer.isVisible());
        }
    }

    void aboutChangesNothing() {
        SimulatedWindow window;
        const QStringList lines = window.form->Status->Lines();
        window.form->About1->trigger();
        QCOMPARE(window.form->Status->Lines(), lines);
        QVERIFY(!window.form->SelectMidi->isVisible());
        QVERIFY(!window.form->DisclaimerForm->isVisible());
    }

    // A pass over a full image moves the bar 3072 times; Qt is given a value, and the bar is
    // painted, once per step it shows across its width. It keeps the core's values and ends
    // full.
    void theBarIsPaintedOnlyWhenItsFillMoves() {
        SimulatedWindow window;
        ProgressBar& bar = *window.form->Progress;
        PaintCounter paints(bar);
        int handedToQt = 0;
        // Counts the values Qt takes over, from the loading phase on, whereas the paints of the
        // loading phase are subtracted below.
        QObject::connect(&bar, &QProgressBar::valueChanged, [&handedToQt] { ++handedToQt; });
        constexpr int BLOCKS = FLASH_SIZE / BLOCK_SIZE;
        // No events are processed inside this loop, so Qt merges whatever repaints it asks for
        // into at most one, which is done by the call after it.
        for (int block = 0; block < BLOCKS; ++block) bar.SetMaximum(block + 1);  // as loading does
        QCoreApplication::processEvents();
        const int paintedWhileLoading = paints.count;
        for (int block = 1; block <= BLOCKS; ++block) {
            bar.SetPosition(block);
            // Lets a requested repaint happen at once. Without it Qt would merge the requests of
            // many blocks, and the count would stay low however often the bar was updated.
            QCoreApplication::processEvents();
            // Position() must give the exact block at each step, while value(), which is what Qt
            // draws, may lag behind until the fill moves on.
            QCOMPARE(bar.Position(), block);
            // Halfway, at block 1536 of 3072, the drawn value may be off by at most 3072 / 20 =
            // 153 blocks, so holding back values until the end would fail.
            if (block == BLOCKS / 2) QVERIFY(std::abs(bar.value() - block) <= BLOCKS / 20);
        }
        const int chunk = bar.style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, nullptr, &bar);
        QVERIFY(paintedWhileLoading <= 1);
        QVERIFY(paints.count > paintedWhileLoading);
        // One step is one chunk of the style. With a bar 417 wide and chunks of 9, for example,
        // that makes 46 steps, so up to 47 values and 47 paints pass; the one extra leaves room
        // for the final value.
        const int steps = bar.width() / chunk;
        QVERIFY2(handedToQt <= steps + 1, qPrintable(QString::number(handedToQt) + " values"));
        QVERIFY2(paints.count - paintedWhileLoading <= steps + 1,
                 qPrintable(QString::number(paints.count) + " paints"));
        // The last block has to reach Qt even if it does not complete a step, or the bar would
        // stop short of full.
        QCOMPARE(bar.value(), BLOCKS);
        QCOMPARE(bar.maximum(), BLOCKS);
    }

    void exitClosesTheWindowLoggingNothing() {
        SimulatedWindow window;
        const QStringList lines = window.form->Status->Lines();
        window.form->Exit1->trigger();
        QVERIFY(!window.form->isVisible());
        QCOMPARE(window.form->Status->Lines(), lines);
    }
};

// The result of qExec is 0 when all slots passed and nonzero otherwise, so the caller can use it
// as an exit status.
int RunMainWindowTest(int argc, char** argv) {
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace nq480::test

#include "MainWindowTest.moc"
