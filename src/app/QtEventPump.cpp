#include "app/QtEventPump.h"

#include <QCoreApplication>

namespace nq480 {
namespace {

// The window's events are handled when a wait begins, the thread being awake then anyway, if
// they were last handled this long ago: soon enough for a click or an uncovered window to
// look answered. A pass right after a sleep finds Qt's code and data out of the caches and
// costs about twice what the link spends on a block's transaction, so it is not made for
// every block.
constexpr auto EVENT_INTERVAL = std::chrono::milliseconds(100);
// A wait wakes for them only once they have waited this long. It is a block's transaction
// above the interval, so a run's waits are not cut in two, and it keeps a long wait (an
// erase, a module that does not answer) responsive.
constexpr auto LONGEST_EVENT_WAIT = std::chrono::milliseconds(150);

}  // namespace

void QtEventPump::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    if (Clock::now() >= eventsHandled_ + EVENT_INTERVAL) HandleEvents();
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) return;
        const auto eventsDue = eventsHandled_ + LONGEST_EVENT_WAIT;
        if (now >= eventsDue) {
            HandleEvents();
        } else {
            sleep_.WaitUntil(done, std::min(deadline, eventsDue));
        }
    }
}

void QtEventPump::HandleEvents() {
    eventsHandled_ = Clock::now();
    ProcessPendingEvents();
}

void QtEventPump::Wake() { sleep_.Wake(); }

void QtEventPump::ProcessPendingEvents() { QCoreApplication::processEvents(); }

}  // namespace nq480
