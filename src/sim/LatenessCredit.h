#pragma once
// A simulated wire keeps exact time though the thread that delivers its messages wakes a little
// after each one is due. The programmer only answers once a delivery has come, so the moment it
// sends is counted from the due time of the latest delivery rather than from its late arrival:
// the programmer's own turnaround is on the wire, the simulator's lateness is not, and it never
// adds up over a run. A send is counted at most MAX_CREDIT before the moment it was made,
// though: the link counts a request's crossing from the moment it handed the request over, and
// a reply must not come sooner than that. Messages leave in order. The owner locks.
#include <algorithm>
#include <chrono>

namespace nq480 {

class LatenessCredit {
public:
    using Clock = std::chrono::steady_clock;
    // Less than a reply's own time on the DIN wire (seven bytes), which a reply always spends
    // beyond its request's crossing.
    static constexpr std::chrono::milliseconds MAX_CREDIT{1};

    struct Totals {
        Clock::duration late{0};  // every delivery's lateness
        // How much earlier than it was made the first send after each delivery was counted:
        // the sends after it on the same credit only keep their place behind it on the wire.
        Clock::duration credited{0};
    };

    // A message due at `due` reaches the programmer at `now`; returns how late it came.
    Clock::duration Delivered(Clock::time_point due, Clock::time_point now) {
        lag_ = now - due;
        totals_.late += lag_;
        answered_ = false;
        return lag_;
    }

    // The moment a message the programmer sends at `now` counts as sent.
    Clock::time_point SentAt(Clock::time_point now) {
        const Clock::time_point sentAt =
            std::max(now - std::min<Clock::duration>(lag_, MAX_CREDIT), lastSentAt_);
        if (!answered_) totals_.credited += now - sentAt;
        answered_ = true;
        lastSentAt_ = sentAt;
        return sentAt;
    }

    const Totals& totals() const { return totals_; }

private:
    Clock::duration lag_{0};
    Clock::time_point lastSentAt_{};
    bool answered_ = true;  // whether a send came since the latest delivery
    Totals totals_;
};

}  // namespace nq480
