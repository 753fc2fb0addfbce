// The busy filter: while a Program run is in progress, mouse and menu input to the forms is
// dropped for good, and what the keyboard still reaches refuses to start anything that would
// use or replace the link.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "AppFixture.h"
#include "AppTests.h"
#include "app/MessageFilter.h"

namespace nq480::test {
namespace {

// The title's centre in the menu bar's own coordinates, as a click sent to MainMenu1 needs it.
QPoint MenuTitle(TMainForm& form, QMenu* menu) {
    return form.MainMenu1->actionGeometry(menu->menuAction()).center();
}

// A key as a person types it: into the open menu, else into the widget with the focus.
void Type(TMainForm& form, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::activePopupWidget();
    if (!target) target = QApplication::focusWidget();
    // With neither a popup nor a focused widget, the form itself takes the key, so keyClick is not
    // handed a null target.
    if (!target) target = &form;
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

// How a menu item is chosen from the keyboard.
enum class KeyRoute {
    Mnemonic,   // Alt and the menu's access key, then the item's
    Arrows,     // Alt and the menu's access key, then arrow keys down to the item and Enter
    OpenMenu,   // in a menu that is already open: arrow keys down to the item and Enter
};

// One menu item and the keys that lead to it. The name is compared with the object names the spies
// report; the menu is a pointer to member because each test row builds a form of its own.
struct MenuItemKeys {
    const char* item;
    QMenu* TMainForm::* menu;
    Qt::Key menuKey;
    Qt::Key itemKey;
    int position;  // among the menu's items, separators left out
};

// Must match the menus as the form builds them. Access keys repeat between menus (O is Open1 under
// File1 but Midiout1 under Configure1), so both keys of a row count.
const MenuItemKeys MENU_ITEM_KEYS[] = {
    {"Open1", &TMainForm::File1, Qt::Key_F, Qt::Key_O, 0},
    {"SaveAs", &TMainForm::File1, Qt::Key_F, Qt::Key_S, 1},
    {"Exit1", &TMainForm::File1, Qt::Key_F, Qt::Key_E, 2},
    {"Incomingmidiport1", &TMainForm::Configure1, Qt::Key_C, Qt::Key_I, 0},
    {"Midiout1", &TMainForm::Configure1, Qt::Key_C, Qt::Key_O, 1},
    {"Instructions1", &TMainForm::Help1, Qt::Key_H, Qt::Key_I, 0},
    {"Disclaimer1", &TMainForm::Help1, Qt::Key_H, Qt::Key_D, 1},
    {"About1", &TMainForm::Help1, Qt::Key_H, Qt::Key_A, 2},
};

// Opens the menu, then chooses the item. For About1, at position 2, the Arrows route sends Alt+H,
// Down, Down, Return. If the menu stays shut, Type finds no popup and the remaining keys go to the
// widget with the focus.
void ChooseFromKeyboard(TMainForm& form, const MenuItemKeys& keys, KeyRoute route) {
    QMenu* const menu = form.*keys.menu;
    if (route == KeyRoute::OpenMenu) {
        // popup returns at once; exec would hold the following keys back until the menu closed.
        menu->popup(form.mapToGlobal(QPoint(20, 20)));
        // A menu opened without the keyboard has no item highlighted yet.
        Type(form, Qt::Key_Down);
    } else {
        Type(form, keys.menuKey, Qt::AltModifier);
    }
    if (route == KeyRoute::Mnemonic) {
        // The access key chooses the item by itself, so no Return follows.
        Type(form, keys.itemKey);
        return;
    }
    // The first item is highlighted by now on both remaining routes, so position 0 needs no Down
    // before Return.
    for (int down = 0; down < keys.position; ++down) Type(form, Qt::Key_Down);
    Type(form, Qt::Key_Return);
}

// Asks for the active popup again after each close, since closing one can uncover another. A popup
// left open would take the next keys Type sends.
void CloseOpenMenus() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

}  // namespace

// Tests the filter in layers: the table of message numbers, the mapping of Qt events onto them,
// then whole windows that get input in the middle of a Program run. Tests that need a window build
// their own, so each starts with a fresh log and settings folder.
class BusyFilterTest : public QObject {
    Q_OBJECT

private slots:
    void tableDropsMouseAndMenuMessagesOnly_data() {
        QTest::addColumn<uint>("message");
        QTest::addColumn<bool>("dropped");
        // The rows also probe the edges: 0x0200 and 0x020A are dropped, while their outer
        // neighbours 0x01FF and 0x020B are not.
        const std::pair<uint, bool> rows[] = {
            {0x0021, true},  {0x0111, true},  {0x0116, true},  {0x011F, true},  {0x0200, true},
            {0x0201, true},  {0x0203, true},  {0x020A, true},  {0x0020, false}, {0x0022, false},
            {0x0100, false}, {0x0102, false}, {0x000F, false}, {0x0113, false}, {0x0112, false},
            {0x01FF, false}, {0x020B, false}, {0x020E, false}, {0x00A1, false},
        };
        for (const auto& [message, dropped] : rows) {
            QTest::addRow("0x%04X", message) << message << dropped;
        }
    }
    void tableDropsMouseAndMenuMessagesOnly() {
        QFETCH(uint, message);
        QFETCH(bool, dropped);
        QCOMPARE(DroppedWhileBusy(message), dropped);
    }

    // The events are built by hand and handed straight to MessageNumberOf, not sent. The receiver
    // matters as much as the event: the same left press gives 0x0201 on a button and 0x0116 on the
    // menu bar.
    void qtEventsMapOntoMessageNumbers() {
        SimulatedWindow window;
        const QPointF at(5, 5);
        const auto mouse = [&](QEvent::Type type, Qt::MouseButton button) {
            return QMouseEvent(type, at, at, button, button, Qt::NoModifier);
        };
        const QWidget* button = window.form->CheckButton;
        // An event without a number reads as 0, so a missing mapping fails the comparison. Where
        // no number is the expected result, the optional itself is checked.
        const auto number = [](const QObject* receiver, const QEvent& event) {
            return MessageNumberOf(receiver, &event).value_or(0);
        };
        QCOMPARE(number(button, mouse(QEvent::MouseButtonPress, Qt::LeftButton)), 0x0201u);
        QCOMPARE(number(button, mouse(QEvent::MouseButtonRelease, Qt::RightButton)), 0x0205u);
        QCOMPARE(number(button, mouse(QEvent::MouseButtonDblClick, Qt::MiddleButton)), 0x0209u);
        QCOMPARE(number(button, mouse(QEvent::MouseMove, Qt::NoButton)), 0x0200u);
        QCOMPARE(number(window.form->MainMenu1, mouse(QEvent::MouseButtonPress, Qt::LeftButton)),
                 0x0116u);
        QCOMPARE(number(window.form->File1, mouse(QEvent::MouseMove, Qt::NoButton)), 0x011Fu);
        QCOMPARE(number(window.form->File1, mouse(QEvent::MouseButtonRelease, Qt::LeftButton)),
                 0x0111u);
        const QWheelEvent wheel(at, at, {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                Qt::NoScrollPhase, false);
        QCOMPARE(number(button, wheel), 0x020Au);
        // The temporary unique_ptr lives to the end of the full expression, so the event outlasts
        // the call.
        QVERIFY(!MessageNumberOf(button, std::make_unique<QEvent>(QEvent::Paint).get()));

        // The keyboard counts where it works the menus, and only there.
        const auto key = [](int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                            const QString& text = {}) {
            return QKeyEvent(QEvent::KeyPress, code, modifiers, text);
        };
        // In an open menu a letter or Return counts as choosing an item, like a mouse release
        // there, while Down only moves the highlight and counts like a mouse move.
        QCOMPARE(number(window.form->Help1, key(Qt::Key_I, {}, "i")), 0x0111u);
        QCOMPARE(number(window.form->Help1, key(Qt::Key_Return, {}, "\r")), 0x0111u);
        QCOMPARE(number(window.form->Help1, key(Qt::Key_Down)), 0x011Fu);
        QCOMPARE(number(window.form->MainMenu1, key(Qt::Key_Down)), 0x0116u);
        const QKeyEvent escape = key(Qt::Key_Escape);
        QVERIFY(!MessageNumberOf(window.form->Help1, &escape));
        // Space would press a focused button, yet it has no number for the table to drop. During a
        // run the form's own handlers have to refuse it.
        const QKeyEvent space = key(Qt::Key_Space, {}, " ");
        QVERIFY(!MessageNumberOf(button, &space));
        // Qt delivers Alt with an access key as a shortcut event. It gets a number on the menu
        // bar, but none on a button.
        const QShortcutEvent altH(QKeySequence(Qt::ALT | Qt::Key_H), 1);
        QCOMPARE(number(window.form->MainMenu1, altH), 0x0116u);
        QVERIFY(!MessageNumberOf(button, &altH));
    }

    // Every menu item, chosen from the keyboard: during a Program run it is dropped as a click on
    // it is, now and later; outside a run the same keys choose it.
    void menuItemsChosenFromTheKeyboard_data() {
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("route");
        QTest::addColumn<bool>("busy");
        const std::pair<KeyRoute, const char*> routes[] = {{KeyRoute::Mnemonic, "mnemonic"},
                                                           {KeyRoute::Arrows, "arrows"},
                                                           {KeyRoute::OpenMenu, "open menu"}};
        // Two states, eight items and three routes give 48 rows. The route travels as an int and
        // is cast back to KeyRoute in the test.
        for (const bool busy : {true, false}) {
            for (int entry = 0; entry < int(std::size(MENU_ITEM_KEYS)); ++entry) {
                for (const auto& [route, routeName] : routes) {
                    QTest::addRow("%s, %s, %s", MENU_ITEM_KEYS[entry].item, routeName,
                                  busy ? "busy" : "not busy")
                        << entry << int(route) << busy;
                }
            }
        }
    }
    void menuItemsChosenFromTheKeyboard() {
        QFETCH(int, entry);
        QFETCH(int, route);
        QFETCH(bool, busy);
        const MenuItemKeys& keys = MENU_ITEM_KEYS[entry];
        ModuleFaults faults;
        faults.replyDelay = std::chrono::milliseconds(20);  // so the run waits in the pump
        SimulatedWindow window(faults);
        TMainForm& form = *window.form;
        form.activateWindow();
        // Shortcuts such as Alt+F need an active window, so typing waits for the activation.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        window.Load(1);
        // Watches the named actions, leaving out separators and submenu titles. The spies are
        // attached after Load, whose own trigger of Open1 would otherwise count as a choice. They
        // are held by pointer because a spy cannot be moved.
        std::vector<std::pair<QAction*, std::unique_ptr<QSignalSpy>>> chosen;
        for (QAction* action : form.findChildren<QAction*>()) {
            if (!action->objectName().isEmpty() && !action->isSeparator() && !action->menu()) {
                chosen.emplace_back(action,
                                    std::make_unique<QSignalSpy>(action, &QAction::triggered));
            }
        }
        // Names the actions triggered so far; one triggered twice is still listed once.
        const auto chosenItems = [&] {
            QStringList items;
            for (const auto& [action, spy] : chosen) {
                if (!spy->isEmpty()) items << action->objectName();
            }
            return items;
        };
        const int before = form.Status->Lines().size();

        // The control rows: the same keys must choose exactly the named item, which shows that an
        // empty list in the busy rows does not come from keys that miss. Load has used up the
        // queued answer, so Open1's dialog counts as cancelled here.
        if (!busy) {
            ChooseFromKeyboard(form, keys, static_cast<KeyRoute>(route));
            CloseOpenMenus();
            QCOMPARE(chosenItems(), QStringList{keys.item});
            return;
        }
        bool typedWhileBusy = false;
        // A zero timer fires when events are next processed, which is meant to be in the pump
        // inside ProgramButtonClick. Recording Busy at that moment proves it: if the timer fired
        // only in the later wait, the flag would stay false and the test would fail.
        QTimer::singleShot(0, [&] {
            typedWhileBusy = form.Busy;
            ChooseFromKeyboard(form, keys, static_cast<KeyRoute>(route));
            CloseOpenMenus();
        });
        form.ProgramButtonClick();
        QTest::qWait(50);  // anything held back would act now

        QVERIFY(typedWhileBusy);
        QCOMPARE(chosenItems(), QStringList{});
        // The whole log of one undisturbed run, so any line added by input that got through makes
        // the comparison fail.
        QCOMPARE(
            form.Status->Lines().mid(before),
            (QStringList{"", "", "Checking for hardware: NQ480 V1.0", "Correct module identified",
                         "Erasing module", "Erased OK", "Programming...", "Verifying data",
                         "Programming completed successfully", "Rebooting module..."}));
        // Effects are checked as well as signals: Exit1 would have closed the window, and the port
        // and disclaimer items would have shown their forms.
        QVERIFY(form.isVisible());
        QVERIFY(!form.SelectMidi->isVisible());
        QVERIFY(!form.DisclaimerForm->isVisible());
    }

    // The counterpart of the busy test: these clicks take effect outside a run, so their having
    // none during one is not a matter of missed targets.
    void clicksActWhileNotBusy() {
        SimulatedWindow window;
        TMainForm& form = *window.form;
        form.Incomingmidiport1->trigger();
        QVERIFY(form.SelectMidi->isVisible());
        // The item's rectangle is in viewport coordinates, so the double click goes to the
        // viewport as well.
        const QRect first =
            form.SelectMidi->DeviceList->visualItemRect(form.SelectMidi->DeviceList->item(0));
        QTest::mouseDClick(form.SelectMidi->DeviceList->viewport(), Qt::LeftButton, {},
                           first.center());
        QVERIFY(!form.SelectMidi->isVisible());
        // The default of -1 tells a stored device 0 from no entry at all.
        QCOMPARE(window.settings.store.LoadInteger("InPort", -1), 0);

        QTest::mouseClick(form.MainMenu1, Qt::LeftButton, {}, MenuTitle(form, form.File1));
        QTRY_VERIFY(form.File1->isVisible());
        form.File1->close();

        const int before = form.Status->Lines().size();
        QTest::mouseClick(form.CheckButton, Qt::LeftButton);
        QVERIFY(form.Status->Lines().size() > before);
    }

    void clicksWhileBusyAreDroppedNowAndLater() {
        ModuleFaults faults;
        faults.replyDelay = std::chrono::milliseconds(20);  // so the run waits in the pump
        SimulatedWindow window(faults);
        TMainForm& form = *window.form;
        window.Load(2);
        // Both forms are opened before the run, so the clicks during it have visible targets, and
        // both must still be open afterwards.
        form.Incomingmidiport1->trigger();
        form.Disclaimer1->trigger();
        int menusShown = 0;
        for (QMenu* menu : {form.File1, form.Configure1, form.Help1}) {
            // Counting aboutToShow also catches a menu that opened and closed again during the
            // run, which a look at its visibility afterwards would miss.
            connect(menu, &QMenu::aboutToShow, [&menusShown] { ++menusShown; });
        }
        const int before = form.Status->Lines().size();
        // Load has already asked for a file once, so the later count is compared with this one and
        // not with zero.
        const size_t dialogsBefore = window.dialogs.asked.size();

        bool clickedWhileBusy = false;
        QTimer::singleShot(0, [&] {
            clickedWhileBusy = form.Busy;
            QTest::mouseClick(form.CheckButton, Qt::LeftButton);
            QTest::mouseClick(form.ProgramButton, Qt::LeftButton);
            QTest::mouseClick(form.MainMenu1, Qt::LeftButton, {}, MenuTitle(form, form.File1));
            QTest::mouseClick(form.MainMenu1, Qt::LeftButton, {}, MenuTitle(form, form.Configure1));
            QTest::mouseDClick(form.SelectMidi->DeviceList->viewport(), Qt::LeftButton);
            QTest::mouseClick(form.SelectMidi->OKButton, Qt::LeftButton);
            QTest::mouseClick(form.DisclaimerForm->Button1, Qt::LeftButton);
            // The keyboard passes the filter; what it reaches refuses while the link is in use.
            form.CheckButtonClick();
            // Direct calls and trigger() send no input event, so the filter has no part in them
            // and the form's own refusal is what is tested.
            form.ProgramButtonClick();
            form.Open1->trigger();
            form.SaveAs->trigger();
            form.SelectMidi->OKButtonClick();
            form.Exit1->trigger();
        });
        form.ProgramButtonClick();
        QTest::qWait(50);  // anything held back would act now

        QVERIFY(clickedWhileBusy);
        QCOMPARE(
            form.Status->Lines().mid(before),
            (QStringList{"", "", "Checking for hardware: NQ480 V1.0", "Correct module identified",
                         "Erasing module", "Erased OK", "Programming...", "Verifying data",
                         "Programming completed successfully", "Rebooting module..."}));
        QCOMPARE(menusShown, 0);
        QCOMPARE(window.dialogs.asked.size(), dialogsBefore);
        QVERIFY(form.isVisible());
        QVERIFY(form.SelectMidi->isVisible());
        QVERIFY(form.DisclaimerForm->isVisible());
        // Still the default, so neither the double click nor OK stored a port.
        QCOMPARE(window.settings.store.LoadInteger("InPort", -1), -1);
        // One restart: the outer run finished, and the ProgramButtonClick called within it started
        // no second one.
        QCOMPARE(window.module.RestartCount(), 1);
    }

    void aProgramRunShowsTheWaitCursorOverTheFormsOnly() {
        ModuleFaults faults;
        faults.replyDelay = std::chrono::milliseconds(20);  // so the run waits in the pump
        SimulatedWindow window(faults);
        TMainForm& form = *window.form;
        window.Load(1);
        form.Incomingmidiport1->trigger();
        QWidget* const log = form.Status->viewport();
        const Qt::CursorShape logCursor = log->cursor().shape();
        // The log's usual cursor must differ from the wait cursor, or finding it restored later
        // would prove nothing.
        QVERIFY(logCursor != Qt::WaitCursor);

        // A second run finds the cursors the first one left.
        for (int run = 0; run < 2; ++run) {
            QList<Qt::CursorShape> during;
            QTimer::singleShot(0, [&] {
                // Takes in both forms, a button and the viewports of two scrolling widgets, since
                // a viewport can have a cursor of its own.
                const QList<const QWidget*> widgets{&form, form.ProgramButton, log, form.SelectMidi,
                                                    form.SelectMidi->DeviceList->viewport()};
                for (const QWidget* widget : widgets) during << widget->cursor().shape();
            });
            form.ProgramButtonClick();
            // This also fails when the timer did not fire during the run, because the list is then
            // empty and not five long.
            QCOMPARE(during, QList<Qt::CursorShape>(5, Qt::WaitCursor));
        }

        // Each widget has its own cursor back, or its form's again.
        QCOMPARE(log->cursor().shape(), logCursor);
        QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(form.SelectMidi->cursor().shape(), Qt::ArrowCursor);
        // A widget without a cursor of its own reports its parent's, so an arrow here means no
        // wait cursor was left on the button or the form.
        QCOMPARE(form.ProgramButton->cursor().shape(), Qt::ArrowCursor);
    }
};

// Needs the QApplication that main creates. The result is zero only when no test failed, and main
// adds it to those of the other classes.
int RunBusyFilterTest(int argc, char** argv) {
    BusyFilterTest test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace nq480::test

#include "BusyFilterTest.moc"
