#pragma once
// What the benchmarks share: a flash file of any number of full blocks, a MIDI system that
// notes when each request leaves and each reply arrives, fixed port numbers as settings, and
// percentiles.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "image/Srec.h"
#include "link/MidiSystem.h"
#include "link/Packets.h"

namespace nq480::bench {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// S2 records that fill the first `blocks` blocks of the flash, 32 bytes each, none of them a
// blank block; `blocks` = FLASH_SIZE / BLOCK_SIZE is the largest file the module can take.
inline std::string FullBlocksText(int blocks) {
    std::string text;
    char record[96];
    for (int32_t address = 0; address < blocks * BLOCK_SIZE; address += BLOCK_SIZE) {
        const uint8_t count = 3 + BLOCK_SIZE + 1;
        uint8_t sum = count + (address >> 16) + (address >> 8) + address;
        int at = std::snprintf(record, sizeof record, "S2%02X%06X", count, address);
        for (int i = 0; i < BLOCK_SIZE; ++i) {
            const auto byte = static_cast<uint8_t>(address / 7 + i * 13);
            sum += byte;
            at += std::snprintf(record + at, sizeof record - at, "%02X", byte);
        }
        std::snprintf(record + at, sizeof record - at, "%02X\n", static_cast<uint8_t>(~sum));
        text += record;
    }
    return text + "S804000000FB\n";
}

// Room for the requests of a Program run of `blocks` blocks: a program and a verify request
// for each, the identify, erase and restart, and a few retries.
inline size_t RunTransactions(int blocks) { return 2 * static_cast<size_t>(blocks) + 8; }

// Stands between the link and a MIDI system and notes when each request leaves and each reply
// arrives, and how many bytes cross the wire. Storage is reserved up front so the noting
// allocates nothing during the run.
class TimedMidi final : public MidiSystem {
public:
    TimedMidi(MidiSystem& midi, size_t transactions) : midi_(midi) {
        requestsSent_.reserve(transactions);
        repliesArrived_.reserve(transactions);
    }

    int InputCount() override { return midi_.InputCount(); }
    int OutputCount() override { return midi_.OutputCount(); }
    std::optional<std::string> InputName(int number) override { return midi_.InputName(number); }
    std::optional<std::string> OutputName(int number) override { return midi_.OutputName(number); }

    std::unique_ptr<MidiOutput> OpenOutput(int number) override {
        auto output = midi_.OpenOutput(number);
        if (!output) return nullptr;
        return std::make_unique<Output>(*this, std::move(output));
    }

    std::unique_ptr<MidiInput> OpenInput(int number, MidiMessageHandler handler) override {
        return midi_.OpenInput(
            number, [this, handler = std::move(handler)](std::span<const uint8_t> message) {
                if (ReceivedReplyStatus(message)) {
                    repliesArrived_.push_back(Clock::now());
                    wireBytes_ += message.size();
                }
                handler(message);
            });
    }

    const std::vector<Clock::time_point>& RequestsSent() const { return requestsSent_; }
    const std::vector<Clock::time_point>& RepliesArrived() const { return repliesArrived_; }
    size_t WireBytes() const { return wireBytes_; }

    // From each reply's arrival to the first request sent after it, in milliseconds; the last
    // reply (the restart's) has none. A lost reply leaves its request out, so matching by index
    // would pair the wrong ones.
    std::vector<double> Turnarounds() const {
        std::vector<double> turnarounds;
        auto next = requestsSent_.begin();
        for (const auto reply : repliesArrived_) {
            next = std::upper_bound(next, requestsSent_.end(), reply);
            if (next == requestsSent_.end()) break;
            turnarounds.push_back(Milliseconds(*next - reply).count());
        }
        return turnarounds;
    }

private:
    class Output final : public MidiOutput {
    public:
        Output(TimedMidi& timed, std::unique_ptr<MidiOutput> output)
            : timed_(timed), output_(std::move(output)) {}
        SendResult Send(std::span<const uint8_t> message, SendClock::time_point letGoBy,
                        std::string& error) override {
            // Requests are System Exclusive; the acknowledgement is a short message.
            if (message.front() == SYSEX_START) timed_.requestsSent_.push_back(Clock::now());
            timed_.wireBytes_ += message.size();
            return output_->Send(message, letGoBy, error);
        }

    private:
        TimedMidi& timed_;
        std::unique_ptr<MidiOutput> output_;
    };

    MidiSystem& midi_;
    std::vector<Clock::time_point> requestsSent_;
    std::vector<Clock::time_point> repliesArrived_;
    std::atomic<size_t> wireBytes_{0};
};

// Settings that hold the two port numbers and nothing else.
class PortNumbers final : public Settings {
public:
    PortNumbers(int input, int output) : input_(input), output_(output) {}
    int32_t LoadInteger(const std::string& name, int32_t defaultValue) override {
        return name == IN_PORT_SETTING ? input_ : name == OUT_PORT_SETTING ? output_ : defaultValue;
    }
    std::string LoadString(const std::string&, const std::string& defaultValue) override {
        return defaultValue;
    }
    bool Store(std::span<const SettingValue>) override { return false; }

private:
    int input_;
    int output_;
};

// The number of the first device whose name contains `part`, or -1.
inline int DeviceNamed(const std::string& part, int count,
                       const std::function<std::optional<std::string>(int)>& name) {
    for (int number = 0; number < count; ++number)
        if (name(number).value_or("").find(part) != std::string::npos) return number;
    return -1;
}

inline double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace nq480::bench
