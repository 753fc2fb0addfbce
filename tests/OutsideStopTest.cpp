// The window asked from outside to stop (logout, kill, a terminal closed, any signal that
// would end it): a run stops after its current transaction and restarts the module, then the
// window closes.
#include <QTest>
#include <QTimer>
#include <csignal>

#include "AppFixture.h"
#include "AppTests.h"
#include "app/OutsideStop.h"
#include "image/Srec.h"
#include "platform/StopSignals.h"

namespace nq480::test {

class OutsideStopTest : public QObject {
    Q_OBJECT

private slots:
    void stopDuringARunRestartsTheModuleThenCloses_data() { Signals(); }
    void stopDuringARunRestartsTheModuleThenCloses() {
#ifdef Q_OS_UNIX
        QFETCH(int, signal);
        ModuleFaults faults;
        // Slow enough that the stop comes in the middle of the blocks.
        faults.replyDelay = std::chrono::milliseconds(20);
        SimulatedWindow window(faults);
        window.Load(40);
        platform::StopSignals stopSignals;
        const OutsideStop outsideStop(*window.form, stopSignals);
        QTimer::singleShot(300, [signal] { std::raise(signal); });

        window.form->ProgramButtonClick();

        // Stopped in the program pass or in the verify pass, as a failed block stops it.
        const QStringList lines = window.form->Status->Lines();
        QVERIFY2(lines.mid(lines.size() - 2) ==
                     QStringList({"Attempting to recover..", "Rebooting module..."}),
                 qPrintable(lines.join('\n')));
        QVERIFY(!lines.contains(QStringLiteral("Programming completed successfully")));
        QVERIFY(window.midi.WaitUntilIdle(std::chrono::seconds(5)));
        QCOMPARE(window.module.RestartCount(), 1);
        // A whole run sends the identify, the erase, 40 blocks twice and the restart.
        QVERIFY(window.module.RequestCount() < 83);
        QVERIFY(!window.form->isVisible());
#else
        QSKIP("stop signals are a POSIX matter");
#endif
    }

    void stopOutsideARunClosesTheWindow_data() { Signals(); }
    void stopOutsideARunClosesTheWindow() {
#ifdef Q_OS_UNIX
        QFETCH(int, signal);
        SimulatedWindow window;
        platform::StopSignals stopSignals;
        const OutsideStop outsideStop(*window.form, stopSignals);
        QVERIFY(window.form->isVisible());

        std::raise(signal);

        QTRY_VERIFY(!window.form->isVisible());
        QCOMPARE(window.module.RequestCount(), 0);
#else
        QSKIP("stop signals are a POSIX matter");
#endif
    }

private:
    static void Signals() {
        QTest::addColumn<int>("signal");
#ifdef Q_OS_UNIX
        QTest::newRow("SIGTERM") << int{SIGTERM};
        QTest::newRow("SIGINT") << int{SIGINT};
        QTest::newRow("SIGHUP") << int{SIGHUP};
        QTest::newRow("SIGQUIT") << int{SIGQUIT};
        QTest::newRow("SIGUSR1") << int{SIGUSR1};
        QTest::newRow("SIGUSR2") << int{SIGUSR2};
        QTest::newRow("SIGPIPE") << int{SIGPIPE};
        QTest::newRow("SIGALRM") << int{SIGALRM};
#endif
    }
};

int RunOutsideStopTest(int argc, char** argv) {
    OutsideStopTest test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace nq480::test

#include "OutsideStopTest.moc"
