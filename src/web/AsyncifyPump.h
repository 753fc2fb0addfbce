#pragma once
// The wait of a transaction in a browser page. A page has one thread, and the module's reply
// comes in on it as an event: so the wait hands the thread back to the browser (ASYNCIFY
// unwinds the program's stack and winds it up again) until Wake() or the deadline. Between the
// steps, the page's own events run: the Stop button, the progress bar, a reply.
//
// Under ASYNCIFY one such wait may be in progress at a time: the page starts nothing else that
// waits while a run is in progress (the link's Busy() says when), as the window does.
#include "link/EventPump.h"

namespace nq480::web {

class AsyncifyPump final : public EventPump {
public:
    void WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) override;
    void Wake() override;
    void ProcessPendingEvents() override;
};

}  // namespace nq480::web
