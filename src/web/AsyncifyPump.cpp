#include "web/AsyncifyPump.h"

#include <emscripten.h>

namespace nq480::web {
namespace {

// clang-format off
// Sleeps until woken or `milliseconds` have passed. A promise resolved by the waker resumes the
// program as soon as the reply's event is handled, without a timer's delay in between.
EM_ASYNC_JS(void, sleep_until_woken, (double milliseconds), {
    await new Promise(resolve => {
        const woken = () => {
            clearTimeout(timer);
            Module.nq480Woken = null;
            resolve();
        };
        const timer = setTimeout(woken, milliseconds);
        Module.nq480Woken = woken;
    });
});
EM_JS(void, wake_sleeper, (), {
    if (Module.nq480Woken) Module.nq480Woken();
});
// clang-format on

}  // namespace

void AsyncifyPump::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    // Single-threaded: a Wake() can only come while the program sleeps, so testing done() before
    // each sleep misses none.
    while (!done()) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return;
        sleep_until_woken(std::chrono::duration<double, std::milli>(left).count());
    }
}

void AsyncifyPump::Wake() { wake_sleeper(); }

void AsyncifyPump::ProcessPendingEvents() { emscripten_sleep(0); }

}  // namespace nq480::web
