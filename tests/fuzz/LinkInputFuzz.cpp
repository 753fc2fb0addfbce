// Real transactions of the module link while its input receives whatever the fuzzer makes up:
// the module's replies among other devices' System Exclusive messages, fragments broken off
// without their F7, short and real-time messages, before and after each request. The input
// reaches the link as it does on real ports: gathered into messages the way RtMidi gathers
// them, then taken apart again by the link's input port.
//
// The rule held against every transaction: its result is the status of the first reply among
// the System Exclusive messages that arrived while the request was out (RtMidi's joined
// deliveries taken apart at each F0) that can answer its kind of request; a negative status is
// no reply, and no reply at all is a timeout. Every further reply puts an answer in doubt: one
// that can answer the request puts the request's own answer in doubt, one that cannot puts the
// answer before it in doubt; once any reply has come twice, a request's own copies of its answer
// (the same status) no longer do. Whatever came before the first request counts for nothing.
// How RtMidi's deliveries are taken apart is the concern of the link's unit tests and the
// end-to-end tests; here, that the link keeps to its transactions whatever comes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "TestSupport.h"
#include "core/Settings.h"
#include "link/JoinedSysEx.h"
#include "link/Packets.h"
#include "link/Programmer.h"

namespace nq480::fuzz {
namespace {

using Message = std::vector<uint8_t>;

// A message as one sender sent it.
Message MakeMessage(FuzzedDataProvider& input) {
    Message sent;
    switch (input.ConsumeIntegralInRange(0, 4)) {
        case 0: {  // the module's reply; F0 would start a message of its own
            uint8_t status = input.ConsumeIntegral<uint8_t>();
            if (status == 0xF0) status = 0x70;
            sent = {0xF0, 0x00, 0x1F, 0x2F, 0x01, status, 0xF7};
            break;
        }
        case 1: {  // another device's SysEx, or the start of one that is broken off
            sent = {0xF0};
            for (uint8_t byte : input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(0, 12)))
                sent.push_back(byte & 0x7F);
            if (input.ConsumeBool()) sent.push_back(0xF7);
            break;
        }
        case 2:  // a channel message
            sent = {static_cast<uint8_t>(input.ConsumeIntegralInRange(0x80, 0xEF)),
                    static_cast<uint8_t>(input.ConsumeIntegral<uint8_t>() & 0x7F),
                    static_cast<uint8_t>(input.ConsumeIntegral<uint8_t>() & 0x7F)};
            break;
        case 3:  // a real-time or system common byte
            sent = {static_cast<uint8_t>(input.ConsumeIntegralInRange(0xF1, 0xFF))};
            if (sent[0] == 0xF7) sent[0] = 0xFE;
            break;
        default:  // data bytes with no status: the rest of something cut off at its start
            for (uint8_t byte : input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(1, 12)))
                sent.push_back(byte & 0x7F);
            if (sent.empty()) sent.push_back(0x00);  // the input ran out
            break;
    }
    return sent;
}

// RtMidi's JACK input, as far as what reaches its callback goes: a SysEx message that has not
// ended gathers everything that follows until an event that ends with F7; timing clock, MIDI
// time code and active sensing alone are not passed on.
class RtMidiGathering {
  public:
    // What RtMidi hands its callback once this event has arrived, if anything.
    std::optional<Message> Receive(const Message& event) {
        if (!gathering_) gathered_.clear();
        gathered_.insert(gathered_.end(), event.begin(), event.end());
        const bool endsWithF7 = event.back() == 0xF7;
        if (event[0] == 0xF0) {
            gathering_ = !endsWithF7;
        } else if (event[0] == 0xF1 || event[0] == 0xF8 || event[0] == 0xFE) {
            return std::nullopt;
        } else if (gathering_) {
            gathering_ = !endsWithF7;
        }
        if (gathering_) return std::nullopt;
        return gathered_;
    }

  private:
    Message gathered_;
    bool gathering_ = false;
};

// The statuses of the replies in one delivery, in order: each F0 starts a message, and a message
// is the module's reply when it is a SysEx message of 7 bytes with 00 1F 2F 01 after its F0.
std::vector<int8_t> RepliesIn(const Message& delivered) {
    std::vector<int8_t> statuses;
    for (size_t begin = 0; begin < delivered.size();) {
        size_t end = begin + 1;
        while (end < delivered.size() && delivered[end] != 0xF0) ++end;
        const auto* m = delivered.data() + begin;
        if (end - begin == 7 && m[0] == 0xF0 && m[1] == 0x00 && m[2] == 0x1F && m[3] == 0x2F &&
            m[4] == 0x01)
            statuses.push_back(static_cast<int8_t>(m[5]));
        begin = end;
    }
    return statuses;
}

// What the link must make of the replies: each transaction's answer, and which answers a reply
// too many put in doubt.
class AnswerModel {
  public:
    struct Answer {
        bool fenced = false;
        int32_t status = NO_REPLY;
        bool doubted = false;
    };

    void Begin() {
        previous_ = current_;
        current_ = {.fenced = copiesSeen_};
    }
    void Reply(Command awaited, int8_t status) {
        if (status < 0) return;
        if (!CanAnswer(awaited, status)) {
            Surplus(previous_, status);
        } else if (current_.status == NO_REPLY) {
            current_.status = status;
        } else {
            Surplus(current_, status);
        }
    }
    const Answer& Current() const { return current_; }
    int Doubted() const { return doubted_; }

  private:
    void Surplus(Answer& answer, int8_t status) {
        if (answer.status == NO_REPLY) return;
        copiesSeen_ = true;
        if (answer.fenced && status == answer.status) return;
        if (!answer.doubted) ++doubted_;
        answer.doubted = true;
    }

    Answer current_, previous_;
    bool copiesSeen_ = false;
    int doubted_ = 0;
};

// The MIDI system of one transaction after another: each message the link sends lets the
// senders send the next batch of messages, delivered before the link starts waiting.
class FuzzedMidi final : public MidiSystem {
  public:
    std::vector<std::vector<Message>> batches;  // one for each message the link sends, in order
    std::vector<Message> sentByLink;

    int InputCount() override { return 1; }
    int OutputCount() override { return 1; }
    // Replies come as the request is sent, so no wire may stand between them.
    std::chrono::microseconds WireByteTime() const override { return {}; }
    std::optional<std::string> InputName(int) override { return "fuzzed in"; }
    std::optional<std::string> OutputName(int) override { return "fuzzed out"; }

    std::unique_ptr<MidiOutput> OpenOutput(int) override { return std::make_unique<Output>(*this); }
    std::unique_ptr<MidiInput> OpenInput(int, MidiMessageHandler handler) override {
        handler_ = std::move(handler);
        return std::make_unique<MidiInput>();
    }

  private:
    class Output final : public MidiOutput {
      public:
        explicit Output(FuzzedMidi& midi) : midi_(midi) {}
        SendResult Send(std::span<const uint8_t> message, SendClock::time_point, std::string&) override {
            midi_.sentByLink.emplace_back(message.begin(), message.end());
            const size_t turn = midi_.sentByLink.size() - 1;
            if (turn < midi_.batches.size())
                for (const Message& sent : midi_.batches[turn]) {
                    if (const auto delivered = midi_.gathering_.Receive(sent))
                        ForEachSentMessage(*delivered, midi_.handler_);
                }
            return SendResult::Sent;
        }

      private:
        FuzzedMidi& midi_;
    };

    MidiMessageHandler handler_;
    RtMidiGathering gathering_;
};

// Everything has been delivered before the wait begins, so the deadline is as good as past: a
// wait that is not done moves the pump's clock on to it at once.
class ImpatientPump final : public EventPump {
  public:
    Clock::time_point Now() const override { return now_; }
    void WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) override {
        if (!done()) now_ = std::max(now_, deadline);
    }
    void Wake() override {}
    void ProcessPendingEvents() override {}

  private:
    Clock::time_point now_{};
};

class DefaultSettings final : public Settings {
  public:
    int32_t LoadInteger(const std::string&, int32_t defaultValue) override { return defaultValue; }
    std::string LoadString(const std::string&, const std::string& defaultValue) override {
        return defaultValue;
    }
    bool Store(std::span<const SettingValue>) override { return true; }
};

struct Transaction {
    int32_t expected = NO_REPLY;  // the status the link must return
    bool inDoubt = false;         // whether its answer is in doubt once it has ended
    int doubted = 0;              // answers in doubt by then, this one's included
    Command command = IDENTIFY;
    int32_t address = 0;
    Block block{};
    std::vector<Message> whileOut;    // sent between the request and the end of the wait
    std::vector<Message> afterwards;  // sent once the link acknowledged a reply
};

Transaction MakeTransaction(FuzzedDataProvider& input) {
    Transaction t;
    t.command = static_cast<Command>(input.ConsumeIntegralInRange(0, 4));
    t.address = input.ConsumeIntegralInRange<int32_t>(0, FLASH_SIZE + BLOCK_SIZE);
    const auto data = input.ConsumeBytes<uint8_t>(BLOCK_SIZE);
    std::copy(data.begin(), data.end(), t.block.begin());
    for (int n = input.ConsumeIntegralInRange(0, 4); n > 0; --n)
        t.whileOut.push_back(MakeMessage(input));
    for (int n = input.ConsumeIntegralInRange(0, 2); n > 0; --n)
        t.afterwards.push_back(MakeMessage(input));
    return t;
}

}  // namespace
}  // namespace nq480::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nq480;
    using namespace nq480::fuzz;
    FuzzedDataProvider input(data, size);
    std::vector<Transaction> transactions;
    while (input.remaining_bytes() > 0 && transactions.size() < 16)
        transactions.push_back(MakeTransaction(input));

    // What the link must make of each transaction's traffic, worked out beforehand on a
    // gathering of its own, and the traffic for each message the link will send.
    FuzzedMidi midi;
    RtMidiGathering planned;
    AnswerModel model;
    const auto deliver = [&](const Message& sent, Command awaited) {
        if (const auto delivered = planned.Receive(sent))
            for (const int8_t status : RepliesIn(*delivered)) model.Reply(awaited, status);
    };
    for (Transaction& t : transactions) {
        const bool sends =
            !((t.command == PROGRAM_BLOCK || t.command == VERIFY_BLOCK) && t.address >= FLASH_SIZE);
        if (!sends) continue;
        model.Begin();
        for (const Message& sent : t.whileOut) deliver(sent, t.command);
        t.expected = model.Current().status;
        midi.batches.push_back(t.whileOut);
        if (t.expected >= 0) {  // sent at the acknowledgement, while the request is still out
            midi.batches.push_back(t.afterwards);
            for (const Message& sent : t.afterwards) deliver(sent, t.command);
        }
        t.inDoubt = model.Current().doubted;
        t.doubted = model.Doubted();
    }

    DefaultSettings settings;
    ImpatientPump pump;
    test::CapturedLog log;
    PROGLOW link(midi, settings, log, &pump);
    Check(log.lines == std::vector<std::string>{"Opened fuzzed out for output.",
                                                "Opened fuzzed in for input."},
          "the link opens both ports");

    size_t sentBefore = 0;
    for (const Transaction& t : transactions) {
        log.lines.clear();
        const int32_t expected = t.expected;
        // The status each command keeps out of the log when it comes; none for the others.
        std::optional<int32_t> silentSuccess;
        switch (t.command) {
            case IDENTIFY:
                Check(link.Identify(IDENTIFICATION_TEXT) == (expected == STATUS_IDENTIFIED),
                      "identify succeeds on its own status only");
                break;
            case ERASE:
                Check(link.Erase() == (expected == STATUS_ERASED),
                      "erase succeeds on its own status only");
                break;
            case PROGRAM_BLOCK:
            case VERIFY_BLOCK: {
                silentSuccess = t.command == PROGRAM_BLOCK ? STATUS_PROGRAMMED : STATUS_VERIFIED;
                const int32_t result = t.command == PROGRAM_BLOCK
                                           ? link.ProgramBlock(t.address, t.block)
                                           : link.VerifyBlock(t.address, t.block);
                if (t.address >= FLASH_SIZE) {
                    Check(result == *silentSuccess && midi.sentByLink.size() == sentBefore &&
                              log.lines.empty(),
                          "a block past the image sends nothing, logs nothing and succeeds");
                    continue;
                }
                Check(result == expected, "a block command returns the first reply's status");
                break;
            }
            case RESTART:
                link.Restart();
                break;
        }
        const size_t sent = midi.sentByLink.size() - sentBefore;
        sentBefore = midi.sentByLink.size();

        std::vector<std::string> lines;
        if (expected < 0) {
            lines = {"Timed out waiting for response"};
        } else if (expected != silentSuccess) {
            lines = {std::string(*StatusMessage(expected))};
        }
        Check(log.lines == lines,
              "the log shows the reply's message, or the timeout; it shows: " +
                  (log.lines.empty() ? std::string("nothing") : log.lines.front()));
        Check(sent == (expected >= 0 ? 2u : 1u), "a reply and only a reply is acknowledged");
        Check(link.LastAnswerInDoubt() == t.inDoubt,
              "an answer is in doubt exactly when a reply too many followed it");
        Check(link.DoubtedAnswers() == t.doubted,
              "a reply that cannot answer the request puts the answer before it in doubt");
        if (expected >= 0)
            Check(test::Hex(midi.sentByLink.back()) == test::Hex(ACKNOWLEDGEMENT),
                  "the acknowledgement follows the request");
    }
    return 0;
}
