/*
 * Two threads meet at a locked inbox: the handler queues each message with its time, and the loop
 * hands it to the module and files the replies by due time. The mutex guards the inbox, the stop
 * flag and the credit. The loop lets go of it while serving or sending, so that arrivals can still
 * queue.
 */
#include "sim/ModuleOnPorts.h"

#include <string>

namespace nq480 {

ModuleOnPorts::ModuleOnPorts(SimulatedModule& module, MidiOutput& output, std::FILE* trace,
                             Lateness lateness)
    : module_(module), output_(output), trace_(trace), lateness_(lateness) {}

MidiMessageHandler ModuleOnPorts::Handler() {
    return [this](std::span<const uint8_t> message) {
        {
            const std::lock_guard lock(mutex_);
            // Stamped on arrival: the module counts its wire time from the moment it was sent.
            const Clock::time_point now = Clock::now();
            inbox_.push_back({{message.begin(), message.end()},
                              lateness_ == Lateness::Credited ? credit_.SentAt(now) : now});
        }
        changed_.notify_one();
    };
}

LatenessCredit::Totals ModuleOnPorts::LatenessTotals() {
    const std::lock_guard lock(mutex_);
    return credit_.totals();
}

void ModuleOnPorts::Stop() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock, or the loop could test the flag, miss the notification and sleep on.
        stopping_ = true;
    }
    changed_.notify_one();
}

void ModuleOnPorts::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!inbox_.empty()) {
            const Arrival arrival = std::move(inbox_.front());
            inbox_.pop_front();
            lock.unlock();
            Receive(arrival);
            lock.lock();
        } else if (!outbox_.empty() && outbox_.begin()->first <= Clock::now()) {
            lock.unlock();
            SendDue();
            lock.lock();
        } else if (outbox_.empty()) {
            // A spurious wake is harmless: the loop tests everything again.
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, outbox_.begin()->first);
        }
    }
}

void ModuleOnPorts::Receive(const Arrival& arrival) {
    Trace("in ", arrival.bytes);
    // Counted from the send, not from now: sent at 100 ms with a 5 ms delay is due at 105, even if
    // handled at 103.
    for (TimedMessage& reply : module_.Receive(arrival.bytes, arrival.at))
        outbox_.emplace(arrival.at + reply.delay, std::move(reply.bytes));
}

void ModuleOnPorts::SendDue() {
    const auto due = outbox_.begin();
    {
        const std::lock_guard lock(mutex_);
        // Recorded before sending, since the answer may reach the handler before Send returns. Due
        // at 10.0 ms and sent at 10.4, an answer made at 10.9 is credited as 10.5.
        credit_.Delivered(due->first, Clock::now());
    }
    std::string error;
    if (output_.Send(due->second, NO_SEND_DEADLINE, error) != SendResult::Sent && trace_)
        std::fprintf(trace_, "not sent: %s\n", error.c_str());
    Trace("out", due->second);
    // Erased last, as the lines above read it; a failed send is not retried.
    outbox_.erase(due);
}

void ModuleOnPorts::Trace(const char* direction, std::span<const uint8_t> bytes) {
    if (!trace_) return;
    std::fputs(direction, trace_);
    for (const uint8_t byte : bytes) std::fprintf(trace_, " %02X", byte);
    std::fputc('\n', trace_);
    std::fflush(trace_);
}

}  // namespace nq480
