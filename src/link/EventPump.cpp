#include "link/EventPump.h"

namespace nq480 {

void QuietPump::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // Through a reference: copying the condition is not needed to test it.
    woken_.wait_until(lock, deadline, [&done] { return done(); });
}

void QuietPump::Wake() {
    // Taking the lock orders the waker's store before the waiter's test of done(): without it
    // the notification could fall between that test and the sleep, and the wait would run on
    // to its deadline.
    { std::lock_guard lock(mutex_); }
    woken_.notify_all();
}

}  // namespace nq480
