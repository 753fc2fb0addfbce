#pragma once
// A request to stop one session's run after its current transaction. Lock-free, so a signal
// handler or another thread may make it.
#include <atomic>

namespace nq480 {

class StopToken {
public:
    void Request() noexcept { requested_ = true; }
    bool Requested() const noexcept { return requested_; }
    // A run spends the request when it ends, so it does not stop the session's next run.
    void Clear() noexcept { requested_ = false; }

private:
    std::atomic<bool> requested_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace nq480
