#pragma once
// The link's traffic as the command line sees it: counted always, for the summary, and with
// --verbose written to stderr message by message: the time since the run began, the bytes in
// hex, what each request asks, the status of each reply and how long it took.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "link/LinkObserver.h"

namespace nq480::cli {

class TrafficTrace final : public LinkObserver {
public:
    // With a `module` (a command that updates several), each line starts with its name.
    explicit TrafficTrace(bool verbose, std::string module = "")
        : verbose_(verbose), module_(module.empty() ? module : module + ": ") {}

    // Both may run at once on different threads; neither allocates.
    void Sent(std::span<const uint8_t> message) override;
    void Received(std::span<const uint8_t> message) override;
    void Unsent(std::span<const uint8_t> message) override;
    void OutOfStep(std::span<const uint8_t> reply) override;

    // Bytes the port took.
    int64_t BytesSent() const { return bytesSent_; }
    int64_t BytesReceived() const { return bytesReceived_; }

private:
    using Clock = std::chrono::steady_clock;

    double Milliseconds(Clock::time_point time) const;
    void Print(Clock::time_point time, const char* direction, std::span<const uint8_t> message,
               const char* note) const;

    const bool verbose_;
    const std::string module_;
    const Clock::time_point start_ = Clock::now();
    std::atomic<int64_t> bytesSent_{0};
    std::atomic<int64_t> bytesReceived_{0};
    // When the last request went out, for the time its reply took.
    std::atomic<Clock::rep> requestSentAt_{0};
};

}  // namespace nq480::cli
