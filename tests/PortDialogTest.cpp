// The port dialog: listing, modes, the stored choice and the link it reopens.
#include <QTest>

#include "AppFixture.h"
#include "AppTests.h"

namespace nq480::test {
namespace {

// The main window on devices that open nowhere: only the dialog's listing and storing matter.
struct DeviceWindow {
    // The gap at input 1 stands for a device whose name cannot be read, so from there on list rows
    // and device numbers differ. The devices are filled in before the form is built, because by
    // the time it is shown it has already tried to open output 0 and input 0.
    DeviceWindow() {
        devices.inputs = {"In A", std::nullopt, "In C"};
        devices.outputs = {"Out A"};
        form = std::make_unique<TMainForm>(devices, settings.store, dialogs);
        form->show();
    }
    QStringList Listed() const {
        QStringList names;
        for (int row = 0; row < form->SelectMidi->DeviceList->count(); ++row) {
            names << form->SelectMidi->DeviceList->item(row)->text();
        }
        return names;
    }

    // The form is declared last and so destroyed first, before the settings, dialogs and devices
    // it was given. It keeps using the same devices object: tests change its lists after
    // construction and the next listing shows the change.
    TemporarySettings settings;
    AnsweredDialogs dialogs;
    NamedDevices devices;
    std::unique_ptr<TMainForm> form;
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot with a _data partner once for each row the
// partner adds. Every test builds its own window, so none depends on a choice made in another.
class PortDialogTest : public QObject {
    Q_OBJECT

private slots:
    void deviceThatCannotBeDescribedIsLeftOut() {
        DeviceWindow window;
        TSelectMidi& dialog = *window.form->SelectMidi;
        window.form->Incomingmidiport1->trigger();

        QCOMPARE(dialog.windowTitle(), QStringLiteral("Select midi port"));
        QCOMPARE(window.Listed(), (QStringList{"In A", "In C"}));
        QCOMPARE(dialog.DeviceList->currentRow(), 0);
        dialog.DeviceList->setCurrentRow(1);
        // Counted before the click, so that the lines logged when the window opened stay out of
        // the comparison below.
        const int before = window.form->Status->Lines().size();
        QTest::mouseClick(dialog.OKButton, Qt::LeftButton);

        // Row 1 shows In C, which is device 2 because device 1 has no row: the device's number is
        // stored, not the row.
        QCOMPARE(window.settings.store.LoadInteger("InPort", -1), 2);
        QCOMPARE(window.settings.store.LoadString("InPortName", ""), std::string("In C"));
        QVERIFY(!dialog.isVisible());
        // Neither device opens: the new link says so, there being no ports to close.
        QCOMPARE(window.form->Status->Lines().mid(before),
                 (QStringList{"Failed to open output port", "Failed to open input port"}));
    }

    // The dialog lists its kind afresh when it shows; OK reopens the link on that listing,
    // each port once, with no listing of its own.
    void portChangeListsOnceAndOpensEachPortOnce() {
        DeviceWindow window;
        QCOMPARE(window.devices.opened, (std::vector<std::string>{"output 0", "input 0"}));
        QVERIFY(window.devices.relisted.empty());
        // Forgets the two openings at startup, so that the last check sees only those made by OK.
        window.devices.opened.clear();

        window.form->Incomingmidiport1->trigger();
        window.form->SelectMidi->DeviceList->setCurrentRow(1);
        window.form->SelectMidi->OKButtonClick();

        QCOMPARE(window.devices.relisted, std::vector<PortKind>{PortKind::Input});
        QCOMPARE(window.devices.opened, (std::vector<std::string>{"output 0", "input 2"}));
    }

    // A port stored by another program while the window runs (as `nq480-flash --remember`
    // does) is the one the next link opens: OK for one kind reopens the other as stored now.
    void okReopensTheOtherPortAsAnotherProgramStoredIt_data() {
        QTest::addColumn<bool>("input");  // the kind chosen in the dialog
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("Midi In") << true << QStringList{"output 1", "input 0"};
        QTest::newRow("Midi Out") << false << QStringList{"output 0", "input 2"};
    }
    void okReopensTheOtherPortAsAnotherProgramStoredIt() {
        QFETCH(bool, input);
        QFETCH(QStringList, opened);
        DeviceWindow window;
        window.devices.outputs = {"Out A", "Out B"};
        window.devices.opened.clear();
        // Written after the window has opened its first link. In the Midi In case OK stores input
        // 0 over the 2 and leaves output 1 as set here; in the Midi Out case it stores output 0
        // and leaves input 2. A link that kept the ports it started with would open output 0 and
        // input 0 both times.
        const SettingValue stored[] = {{IN_PORT_SETTING, 2},
                                       {IN_PORT_NAME_SETTING, "In C"},
                                       {OUT_PORT_SETTING, 1},
                                       {OUT_PORT_NAME_SETTING, "Out B"}};
        QVERIFY(SETTINGS().Store(stored));

        (input ? window.form->Incomingmidiport1 : window.form->Midiout1)->trigger();
        window.form->SelectMidi->OKButtonClick();
        QStringList tried;
        for (const std::string& port : window.devices.opened) tried << QString::fromStdString(port);
        QCOMPARE(tried, opened);
    }

    // The dialog selects its first row rather than following the stored number: 5 lists no device
    // here, and Return pressed in the list acts as OK and replaces it with 0.
    void okWithoutChangeStoresTheFirstListedDevice() {
        DeviceWindow window;
        window.settings.store.StoreInteger("OutPort", 5);
        window.form->Midiout1->trigger();
        QCOMPARE(window.Listed(), QStringList{"Out A"});
        QTest::keyClick(window.form->SelectMidi->DeviceList, Qt::Key_Return);
        QCOMPARE(window.settings.store.LoadInteger("OutPort", -1), 0);
        QCOMPARE(window.settings.store.LoadString("OutPortName", ""), std::string("Out A"));
    }

    void otherKindChosenWhileOpenRefillsTheList() {
        DeviceWindow window;
        TSelectMidi& dialog = *window.form->SelectMidi;
        window.form->Incomingmidiport1->trigger();
        dialog.DeviceList->setCurrentRow(1);
        window.form->Incomingmidiport1->trigger();  // the same kind only brings it to the front
        QCOMPARE(dialog.DeviceList->currentRow(), 1);

        window.form->Midiout1->trigger();
        QCOMPARE(window.Listed(), QStringList{"Out A"});
        // OK stores only the kind shown now. The row picked in the input list went with that list,
        // so InPort is still unset and reads as the default -1.
        dialog.OKButtonClick();
        QCOMPARE(window.settings.store.LoadInteger("OutPort", -1), 0);
        QCOMPARE(window.settings.store.LoadInteger("InPort", -1), -1);
    }

    // The limit counts rows, not device numbers. Device 0 has no name and takes no row, so rows 0
    // to 99 hold devices 1 to 100, and row 99 stores 100. The names are all alike, so only the
    // number tells these devices apart.
    void listHoldsAtMostAHundredDevices() {
        DeviceWindow window;
        window.devices.inputs.assign(150, "In");
        window.devices.inputs[0] = std::nullopt;
        window.form->Incomingmidiport1->trigger();
        TSelectMidi& dialog = *window.form->SelectMidi;
        QCOMPARE(dialog.DeviceList->count(), 100);
        dialog.DeviceList->setCurrentRow(99);
        dialog.OKButtonClick();
        QCOMPARE(window.settings.store.LoadInteger("InPort", -1), 100);
    }

    // A reported system problem becomes the reason, with its first letter raised. Without one, the
    // text tells an empty device list from devices that cannot be named. The last row expects no
    // reason, since one device can be listed.
    void emptyListSaysWhy_data() {
        QTest::addColumn<QStringList>("inputs");  // an empty name: a device it cannot describe
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no MIDI system")
            << QStringList{} << "no MIDI system works here (jack: JACK server not running?)"
            << "No MIDI system works here (jack: JACK server not running?)";
        QTest::newRow("no device") << QStringList{} << ""
                                   << "No MIDI input device found. Connect the MIDI interface, "
                                      "then open this dialog again.";
        QTest::newRow("no device described")
            << QStringList{"", ""} << ""
            << "The MIDI system lists 2 input device(s) but cannot name any of them.";
        QTest::newRow("devices") << QStringList{"In A"} << "" << "";
    }
    void emptyListSaysWhy() {
        QFETCH(QStringList, inputs);
        QFETCH(QString, problem);
        QFETCH(QString, reason);
        DeviceWindow window;
        window.devices.inputs.clear();
        for (const QString& name : inputs) {
            window.devices.inputs.push_back(name.isEmpty() ? std::nullopt
                                                           : std::optional(name.toStdString()));
        }
        TSelectMidi& dialog = *window.form->SelectMidi;
        dialog.SetMidiSystemProblem(problem.toStdString());
        window.form->Incomingmidiport1->trigger();

        QCOMPARE(dialog.DeviceList->placeholderText(), reason);
        if (reason.isEmpty()) return;
        // The reason is drawn in the list, not held as an entry that OK could choose.
        QCOMPARE(dialog.DeviceList->count(), 0);
        // Pictures the list with the text and again without it: if the reason were set but not
        // painted, the two would be equal.
        const QImage shown = dialog.DeviceList->viewport()->grab().toImage();
        dialog.DeviceList->setPlaceholderText(QString());
        QVERIFY(shown != dialog.DeviceList->viewport()->grab().toImage());
    }

    // With no row to choose, OK must neither store a port nor replace the link; the unset InPort
    // and the unchanged link pointer show this.
    void noDevicesMeansOkOnlyCloses() {
        DeviceWindow window;
        window.devices.inputs.clear();
        PROGLOW* const link = window.form->CurrentLink();
        window.form->Incomingmidiport1->trigger();
        QCOMPARE(window.form->SelectMidi->DeviceList->count(), 0);
        window.form->SelectMidi->OKButtonClick();
        QVERIFY(!window.form->SelectMidi->isVisible());
        QCOMPARE(window.form->CurrentLink(), link);
        QCOMPARE(window.settings.store.LoadInteger("InPort", -1), -1);
    }

    // The choice must be stored before the link is replaced. A refused write then leaves the old
    // link, its log lines and the open dialog as they were, and the user gets one message.
    void failedStoreKeepsTheLinkAndTheDialog() {
        DeviceWindow window;
        window.settings.BlockWrites();
        PROGLOW* const link = window.form->CurrentLink();
        const QStringList lines = window.form->Status->Lines();
        window.form->Incomingmidiport1->trigger();
        window.form->SelectMidi->OKButtonClick();

        QCOMPARE(window.dialogs.messages.size(), size_t(1));
        QCOMPARE(window.dialogs.messages[0].text, std::string("Failed to set data for 'InPort'"));
        QVERIFY(window.form->SelectMidi->isVisible());
        QCOMPARE(window.form->CurrentLink(), link);
        QCOMPARE(window.form->Status->Lines(), lines);
    }

    // Uses the simulated module because the new link has to answer a check at the end. OK reopens
    // even when the choice is unchanged, and both old ports are closed before either is opened
    // again: input first when closing, output first when opening.
    void choosingThePortInUseReopensBothPorts() {
        SimulatedWindow window;
        const int before = window.form->Status->Lines().size();
        window.form->Incomingmidiport1->trigger();
        window.form->SelectMidi->OKButtonClick();
        QCOMPARE(window.LinesFrom(before), (QStringList{"Closed input port", "Closed output port",
                                                        "Opened NQ480 MIDI Out for output.",
                                                        "Opened NQ480 MIDI In for input."}));
        // The new link works.
        window.form->CheckButtonClick();
        QCOMPARE(window.form->Status->Lines().last(), QStringLiteral("Correct module identified"));
    }
};

// The result is that of qExec, which is 0 when no test failed.
int RunPortDialogTest(int argc, char** argv) {
    PortDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace nq480::test

#include "PortDialogTest.moc"
