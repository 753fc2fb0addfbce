#pragma once
// What the link does with the front end's events while it waits for the module's reply.
//
// A transaction blocks the thread that started it for up to two seconds. A window must go on
// painting meanwhile, so the link hands the wait to a pump that the front end supplies; a front
// end without events (the command line, tests) leaves it out and the link sleeps on a
// condition variable of its own.
//
// Contract for an implementation (the desktop application's pump hands events to Qt):
// - WaitUntil(done, deadline) runs on the thread that owns the link. It handles the front end's
//   events and returns as soon as done() is true or the deadline has passed. It must sleep in
//   between, never spin: it wakes for Wake(), for the deadline or to handle events. done() is cheap
//   and may be called any number of times, but only on the waiting thread.
// - Wake() is called on the MIDI system's thread each time done() may have turned true. It must
//   be thread-safe and must not block for long. It may come before WaitUntil has started (the
//   pump must test done() before it sleeps) or after it has returned (it must then do no harm).
//   The window's pump sleeps as the quiet one does and handles the window's events between
//   sleeps, at most 150 ms apart.
// - ProcessPendingEvents() handles every pending event once and returns.
// Events handled during a wait may try to start another transaction or destroy the link: the
// front end must not act on them while PROGLOW::Busy() holds.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace nq480 {

class EventPump {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~EventPump() = default;
    // The clock the link times its waits and its replies by: the pump does the waiting, so a
    // pump that only pretends to wait (a fuzzer's) may pretend the time passed as well.
    virtual Clock::time_point Now() const { return Clock::now(); }
    virtual void WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) = 0;
    virtual void Wake() = 0;
    virtual void ProcessPendingEvents() = 0;
};

// The pump of a front end that has no events: it only sleeps until woken or the deadline.
class QuietPump final : public EventPump {
public:
    void WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) override;
    void Wake() override;
    void ProcessPendingEvents() override {}

private:
    std::mutex mutex_;
    std::condition_variable woken_;
};

}  // namespace nq480
