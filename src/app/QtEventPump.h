#pragma once
// The link's pump in the desktop application: while a transaction waits, the window's events
// run in a nested event loop, which sleeps until an event arrives, the link wakes it, or the
// deadline passes. Once the application is quitting, Qt ends every new event loop at once; the
// wait then sleeps without events rather than spin.
#include <QEventLoop>
#include <QObject>

#include "link/EventPump.h"

namespace nq480 {

class QtEventPump final : public EventPump {
public:
    void WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) override;
    // Called on the MIDI thread: posts a call that ends the loop on the window's thread.
    void Wake() override;
    void ProcessPendingEvents() override;

private:
    // Lives on the window's thread, so the posted call runs there; it dies with the pump, and
    // with it any call still posted.
    QObject context_;
    QEventLoop* loop_ = nullptr;  // the loop now waiting, touched on the window's thread only
    QuietPump withoutEvents_;
};

}  // namespace nq480
