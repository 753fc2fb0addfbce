#pragma once
// The link's pump in the desktop application. A transaction's wait sleeps on a condition
// variable, which the MIDI thread wakes directly, and the window's pending events are handed
// to Qt about ten times a second meanwhile, mostly when a wait begins. Sleeping in Qt's event
// dispatcher instead, woken by the MIDI thread for every reply, cost the window twice the
// command line's processor time per transaction: the waker contends for the dispatcher's lock,
// and a pass of the dispatcher costs more than a condition variable's sleep and wake.
#include "link/EventPump.h"

namespace nq480 {

class QtEventPump final : public EventPump {
public:
    void WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) override;
    // Called on the MIDI thread.
    void Wake() override;
    void ProcessPendingEvents() override;

private:
    void HandleEvents();

    QuietPump sleep_;
    Clock::time_point eventsHandled_{};  // when the window's events were last handed to Qt
};

}  // namespace nq480
