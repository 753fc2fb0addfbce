#pragma once
// The link's pump in the desktop application: while a transaction waits, the window's events
// are handled on the spot by the thread's event dispatcher, which sleeps until an event
// arrives, the link wakes it, or the deadline's timer fires. A wait creates no event loop, no
// timer object and no event of its own, and the one timer is left running from one wait to the
// next: it is only set again when it went off first, so a run of transactions that are answered
// in time registers a timer about once per reply time limit rather than once per request.
#include <QBasicTimer>
#include <QObject>
#include <QThread>

#include "link/EventPump.h"

namespace nq480 {

class QtEventPump final : public EventPump {
public:
    void WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) override;
    // Called on the MIDI thread: wakes the window's thread from its sleep.
    void Wake() override;
    void ProcessPendingEvents() override;

private:
    // Goes off at the latest at the deadline it was set for. Going off only has to end the
    // dispatcher's sleep; the waits look at the clock themselves.
    class DeadlineTimer final : public QObject {
    public:
        // Whether it will go off by `deadline`; if not, it is set for it.
        void EnsureBy(Clock::time_point deadline);

    protected:
        void timerEvent(QTimerEvent*) override { timer_.stop(); }

    private:
        QBasicTimer timer_;
        Clock::time_point due_{};
    };

    QThread* const thread_ = QThread::currentThread();  // the window's, where the waits run
    DeadlineTimer deadlineTimer_;
    QuietPump withoutEvents_;  // for a thread without an event dispatcher
};

}  // namespace nq480
