// The link's pump in the window: a wait ends when the MIDI thread wakes it, handles the
// window's events meanwhile, and ends at its deadline when nothing comes.
#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <ctime>
#include <thread>

#include "AppTests.h"
#include "app/QtEventPump.h"

namespace nq480::test {
namespace {

using Clock = EventPump::Clock;
using namespace std::chrono_literals;

// Sets the flag and wakes the pump from another thread, as the MIDI input handler does.
class Waker {
public:
    Waker(QtEventPump& pump, std::chrono::milliseconds after)
        : thread_([this, &pump, after] {
              std::this_thread::sleep_for(after);
              done = true;
              pump.Wake();
          }) {}
    ~Waker() { thread_.join(); }
    std::atomic<bool> done{false};

private:
    std::thread thread_;
};

// Processor time this process used while `wait` ran. A wait that sleeps uses next to none of
// the time it lasts; one that spins uses all of it.
template <typename Wait>
std::chrono::milliseconds ProcessorTimeOf(Wait wait) {
    const std::clock_t start = std::clock();
    wait();
    return std::chrono::milliseconds((std::clock() - start) * 1000 / CLOCKS_PER_SEC);
}

}  // namespace

class PumpTest : public QObject {
    Q_OBJECT

private slots:
    void wakeFromAnotherThreadEndsTheWait() {
        QtEventPump pump;
        Waker waker(pump, 300ms);
        const auto start = Clock::now();
        const auto used = ProcessorTimeOf(
            [&] { pump.WaitUntil([&] { return waker.done.load(); }, start + 30s); });
        QVERIFY(waker.done);
        QVERIFY(Clock::now() - start < 10s);  // woken, not run out: the deadline is far off
        QVERIFY2(used < 150ms, "the wait spun instead of sleeping");
    }

    void windowEventsRunDuringTheWait() {
        QtEventPump pump;
        bool timerRan = false;
        QTimer::singleShot(0, [&] { timerRan = true; });
        Waker waker(pump, 50ms);
        pump.WaitUntil([&] { return waker.done.load(); }, Clock::now() + 30s);
        QVERIFY(timerRan);
    }

    // An erase or a module that does not answer keeps a wait going for seconds; the window
    // must go on painting and answering meanwhile, not only when the wait begins or ends.
    void eventsKeepBeingHandledDuringALongWait() {
        QtEventPump pump;
        const auto start = Clock::now();
        Clock::time_point timerRan{};
        QTimer::singleShot(200ms, [&] { timerRan = Clock::now(); });
        Waker waker(pump, 1500ms);
        const auto used = ProcessorTimeOf(
            [&] { pump.WaitUntil([&] { return waker.done.load(); }, start + 30s); });
        QVERIFY2(timerRan != Clock::time_point{}, "no event was handled during the wait");
        QVERIFY2(timerRan - start < 1000ms, "events waited for the end of the wait");
        QVERIFY2(used < 150ms, "the wait spun instead of sleeping");
    }

    void waitEndsAtTheDeadlineWhenNothingComes() {
        QtEventPump pump;
        const auto deadline = Clock::now() + 50ms;
        pump.WaitUntil([] { return false; }, deadline);
        QVERIFY(Clock::now() >= deadline);
    }

    // A wait that was answered in time must leave nothing behind that ends a later wait early
    // or keeps one with a nearer deadline asleep.
    void eachWaitEndsAtItsOwnDeadline() {
        QtEventPump pump;
        {
            Waker waker(pump, 20ms);
            pump.WaitUntil([&] { return waker.done.load(); }, Clock::now() + 30s);
        }
        auto started = Clock::now();
        auto deadline = started + 50ms;
        pump.WaitUntil([] { return false; }, deadline);
        QVERIFY(Clock::now() >= deadline);
        QVERIFY2(Clock::now() - started < 10s, "slept on to an earlier wait's deadline");

        {
            Waker waker(pump, 20ms);
            pump.WaitUntil([&] { return waker.done.load(); }, Clock::now() + 100ms);
        }
        deadline = Clock::now() + 400ms;
        pump.WaitUntil([] { return false; }, deadline);
        QVERIFY2(Clock::now() >= deadline, "ended at an earlier wait's deadline");
    }

    void wakeBeforeTheWaitIsNotLost() {
        QtEventPump pump;
        std::atomic<bool> done{true};
        pump.Wake();
        const auto start = Clock::now();
        pump.WaitUntil([&] { return done.load(); }, start + 30s);
        QVERIFY(Clock::now() - start < 10s);
    }

    void wakeStillEndsTheWaitOnceTheApplicationQuits() {
        QtEventPump pump;
        QCoreApplication::exit(0);  // every event loop started from now on ends at once
        Waker waker(pump, 300ms);
        const auto start = Clock::now();
        const auto used = ProcessorTimeOf(
            [&] { pump.WaitUntil([&] { return waker.done.load(); }, start + 30s); });
        QVERIFY(waker.done);
        QVERIFY(Clock::now() - start < 10s);
        QVERIFY2(used < 150ms, "the wait spun instead of sleeping");
        // Let the application's own loop take the quit, so later tests have event loops again.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
};

int RunPumpTest(int argc, char** argv) {
    PumpTest test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace nq480::test

#include "PumpTest.moc"
