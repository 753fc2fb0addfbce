#include "app/QtEventPump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace nq480 {

void QtEventPump::DeadlineTimer::EnsureBy(Clock::time_point deadline) {
    if (timer_.isActive() && due_ <= deadline) return;
    // Rounded up: the timer must not go off before the deadline by the waits' clock.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    timer_.start(static_cast<int>(std::max<int64_t>(left.count(), 0)), Qt::PreciseTimer, this);
    due_ = deadline;
}

void QtEventPump::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    QAbstractEventDispatcher* const events = QAbstractEventDispatcher::instance();
    if (events == nullptr) {
        withoutEvents_.WaitUntil(done, deadline);
        return;
    }
    while (!done() && Clock::now() < deadline) {
        deadlineTimer_.EnsureBy(deadline);
        // Returns once it has handled events, been woken, or seen a timer go off; a wake that
        // came before it started ends it at once.
        events->processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void QtEventPump::Wake() {
    withoutEvents_.Wake();
    // Thread-safe and allocates nothing, unlike a posted event.
    if (QAbstractEventDispatcher* const events = QAbstractEventDispatcher::instance(thread_))
        events->wakeUp();
}

void QtEventPump::ProcessPendingEvents() { QCoreApplication::processEvents(); }

}  // namespace nq480
