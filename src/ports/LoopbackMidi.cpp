/*
 * Simulates a MIDI system in process by moving messages through one time-ordered schedule. Sending
 * on the module's output posts an entry; the worker thread takes entries out when they fall due,
 * hands them to the module, and posts each reply back into the same schedule for the input's
 * handler. mutex_ guards the schedule and the records, handlerMutex_ the handler. The worker
 * releases mutex_ before it delivers, so a handler may send from inside its own call.
 */
#include "ports/LoopbackMidi.h"

#include <algorithm>

namespace nq480 {

class LoopbackMidi::Output final : public MidiOutput {
public:
    Output(LoopbackMidi* loopback) : loopback_(loopback) {}
    SendResult Send(std::span<const uint8_t> message, SendClock::time_point letGoBy,
                    std::string& error) override {
        return loopback_ ? loopback_->Send(message, letGoBy, error) : SendResult::Sent;
    }

private:
    LoopbackMidi* loopback_;  // null for a device that leads nowhere
};

class LoopbackMidi::Input final : public MidiInput {
public:
    Input(LoopbackMidi* loopback) : loopback_(loopback) {}
    ~Input() override {
        if (loopback_) loopback_->CloseInput();
    }
    // Delivery does not depend on this call: OpenInput has already put the handler in place.
    InputSetUp Start() override {
        return loopback_ ? loopback_->options_.inputSetUp : InputSetUp::Ready;
    }

private:
    LoopbackMidi* loopback_;  // null for a device that leads nowhere
};

namespace {
bool Listed(const std::vector<int>& numbers, int number) {
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

std::optional<std::string> NameOf(const std::vector<std::string>& names, int number,
                                  bool unavailable) {
    if (unavailable || number < 0 || number >= static_cast<int>(names.size())) return std::nullopt;
    return names[number];
}
}  // namespace

// worker_ is declared last, so every member Run() uses is constructed before the thread starts.
LoopbackMidi::LoopbackMidi(SimulatedModule& module, LoopbackOptions options)
    : module_(module), options_(std::move(options)), worker_([this] { Run(); }) {}

LoopbackMidi::~LoopbackMidi() {
    {
        // Set under the lock, or the worker could test stopping_, miss the notification and then
        // wait forever. Entries still scheduled are dropped.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

int LoopbackMidi::InputCount() { return static_cast<int>(options_.inputNames.size()); }
int LoopbackMidi::OutputCount() { return static_cast<int>(options_.outputNames.size()); }

std::optional<std::string> LoopbackMidi::InputName(int number) {
    return NameOf(options_.inputNames, number, options_.namesUnavailable);
}

std::optional<std::string> LoopbackMidi::OutputName(int number) {
    return NameOf(options_.outputNames, number, options_.namesUnavailable);
}

std::unique_ptr<MidiOutput> LoopbackMidi::OpenOutput(int number) {
    if (number < 0 || number >= OutputCount() || Listed(options_.refusedOutputs, number)) {
        return nullptr;
    }
    return std::make_unique<Output>(number == options_.moduleOutput ? this : nullptr);
}

std::unique_ptr<MidiInput> LoopbackMidi::OpenInput(int number, MidiMessageHandler handler) {
    if (number < 0 || number >= InputCount() || Listed(options_.refusedInputs, number)) {
        return nullptr;
    }
    if (number != options_.moduleInput) return std::make_unique<Input>(nullptr);
    std::lock_guard lock(handlerMutex_);
    if (inputOpen_) return nullptr;
    // Kept apart from handler_, so an input opened with an empty handler still counts as open.
    inputOpen_ = true;
    handler_ = std::move(handler);
    return std::make_unique<Input>(this);
}

// Must not be reached from inside the handler, which runs with handlerMutex_ already held.
void LoopbackMidi::CloseInput() {
    std::lock_guard lock(handlerMutex_);
    inputOpen_ = false;
    handler_ = nullptr;
}

SendResult LoopbackMidi::Send(std::span<const uint8_t> message, SendClock::time_point letGoBy,
                              std::string& error) {
    // A configured failure returns before the message is recorded or scheduled.
    if (options_.sendResult != SendResult::Sent) {
        error = options_.sendError;
        return options_.sendResult;
    }
    Clock::time_point sentAt;
    {
        std::lock_guard lock(mutex_);
        sentAt = credit_.SentAt(Clock::now());
        sent_.emplace_back(message.begin(), message.end());
    }
    // Outside the block above because Post locks mutex_ itself.
    Post(sentAt, {true, {message.begin(), message.end()}, sentAt});
    if (options_.sendTime <= Clock::duration::zero()) return SendResult::Sent;
    const SendClock::time_point letGoAt = SendClock::now() + options_.sendTime;
    // With a sendTime of 50 ms and a deadline 20 ms away, this sleeps 20 ms and answers StillHeld,
    // though the message is already posted.
    std::this_thread::sleep_until(std::min(letGoAt, letGoBy));
    return letGoAt <= letGoBy ? SendResult::Sent : SendResult::StillHeld;
}

void LoopbackMidi::Post(Clock::time_point due, InFlight message) {
    {
        std::lock_guard lock(mutex_);
        // The counter makes each key unique, so emplace never drops a message due at the same
        // moment as another.
        schedule_.emplace(std::pair(due, posted_++), std::move(message));
    }
    changed_.notify_all();
}

void LoopbackMidi::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (schedule_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto due = schedule_.begin()->first.first;
        if (Clock::now() < due) {
            // A post also ends this wait, and the loop then looks again at the front, which may
            // now be an earlier message.
            changed_.wait_until(lock, due);
            continue;
        }
        auto message = std::move(schedule_.begin()->second);
        schedule_.erase(schedule_.begin());
        if (!message.toModule) {
            // Taken before the handler runs, so whatever the programmer sends in answer is
            // counted from the due time.
            lateness_.push_back(credit_.Delivered(due, Clock::now()));
        }
        // Set under the same lock as the erase, so WaitUntilIdle cannot see an empty schedule
        // while a message is in hand. Replies are posted before it is cleared.
        delivering_ = true;
        lock.unlock();
        Deliver(message);
        lock.lock();
        delivering_ = false;
        changed_.notify_all();
    }
}

void LoopbackMidi::Deliver(InFlight& message) {
    if (message.toModule) {
        for (auto& reply : module_.Receive(message.bytes, message.sentAt)) {
            // Timed from sentAt rather than from now, so a late worker does not lengthen the
            // module's delay.
            Post(Delivery(message.sentAt + reply.delay),
                 {false, std::move(reply.bytes), message.sentAt});
        }
        return;
    }
    // A message for a closed input is lost, as on a real port.
    std::lock_guard lock(handlerMutex_);
    if (handler_) handler_(message.bytes);
}

LoopbackMidi::Clock::time_point LoopbackMidi::Delivery(Clock::time_point due) const {
    const auto period = options_.deliveryPeriod;
    if (period <= Clock::duration::zero() || due <= started_) return due;
    // Rounds up to a whole period counted from started_. With a period of 1000 us, 2300 us gives 3
    // periods and so 3000 us, while exactly 2000 us stays at 2000.
    const auto periods = (due - started_ + period - Clock::duration(1)) / period;
    return started_ + periods * period;
}

std::vector<std::vector<uint8_t>> LoopbackMidi::SentToModule() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<LoopbackMidi::Clock::duration> LoopbackMidi::DeliveryLateness() const {
    std::lock_guard lock(mutex_);
    return lateness_;
}

// Replies waiting for a future due time count as in flight. Called from the handler it can only
// time out, since delivering_ stays true until the handler returns.
bool LoopbackMidi::WaitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return schedule_.empty() && !delivering_; });
}

}  // namespace nq480
