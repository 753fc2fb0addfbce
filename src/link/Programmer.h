#pragma once
// The module link: owns the MIDI output and input ports that lead to the NQ480 and carries one
// request/reply transaction at a time.
//
// Lifetime: a link must not be destroyed while it is in use. Busy() is true from the start of a
// transaction to its end and for as long as a LinkReservation holds the link (a whole Check or
// Program run). Events that the pump handles during a wait may ask to replace the link or to
// start another run; front ends refuse those while Busy() holds. Destroying a busy link is a
// programming error that ends the process at once, rather than leaving the MIDI thread and the
// waiting transaction with a dangling link.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/Settings.h"
#include "core/StatusLog.h"
#include "image/Srec.h"
#include "link/EventPump.h"
#include "link/LinkObserver.h"
#include "link/MidiSystem.h"
#include "link/Packets.h"

namespace nq480 {

// How long a transaction may take, counted from just before the request is handed to the port:
// the port's send and the wait for the module's reply share it.
constexpr std::chrono::milliseconds REPLY_TIME_LIMIT{2000};

// Sent after every recognised reply, and never after a timeout: note-on, channel 1, key 60,
// velocity 64, with no note-off to follow. It tells the module its reply arrived.
constexpr std::array<uint8_t, 3> ACKNOWLEDGEMENT{0x90, 0x3C, 0x40};

// How the last transaction ended.
enum class TransactionEnd {
    Replied,  // its reply came
    NoReply,  // the request went out; no reply came by the deadline
    NotSent,  // the request never left: no port, or the port did not take it or let go of it
};

class PROGLOW {
public:
    // Opens the ports named by the settings "OutPort" and "InPort" (default 0 for both) and logs
    // the outcome of each to `log`, where every later line of the link goes too; a port that
    // does not open leaves the link without it. A device name stored beside a number
    // ("OutPortName", "InPortName") wins over it: the device of that name is opened wherever it
    // is now (the settings are only read); none when it is absent. `pump` handles the front
    // end's events during waits; without one the link sleeps. `log` and `pump` must outlive
    // the link.
  PROGLOW(MidiSystem& midi, SettingsReader& settings, const StatusLog& log,
          EventPump* pump = nullptr);
  ~PROGLOW();
  PROGLOW(const PROGLOW&) = delete;
  PROGLOW& operator=(const PROGLOW&) = delete;

  // Sends one request with this payload (1 to MAX_PAYLOAD bytes) and waits for its reply.
  // Returns the status of the first reply that can answer it (0 to 127), or NO_REPLY after
  // logging why there was none. The protocol numbers nothing, so a reply is told from a stray
  // one (a copy, or one that came after an earlier deadline) only where it cannot be this
  // request's: one that comes before the request could have crossed the wire, or whose status
  // cannot answer the request's command. Such a reply is dropped and counted, and the wait
  // goes on. A copy of the same kind cannot be told apart that way; see LastAnswerInDoubt().
  // Once copies have been seen, each request first waits for the replies to stop coming.
  int32_t SendPacket(std::span<const uint8_t> payload);
  // Logs the message of a status; nothing for NO_REPLY.
  void ReportStatus(int32_t status) const;

  bool Identify(std::string_view text);
  bool Erase();
  // Return the reply status, or NO_REPLY. Success stays out of the log; every other status
  // is reported.
  int32_t ProgramBlock(int32_t address, const Block& block);
  int32_t VerifyBlock(int32_t address, const Block& block);
  void Restart();

  bool Busy() const { return inTransaction_ || reserved_; }
  // Handles the front end's pending events once (nothing without a pump).
  void PumpPendingEvents() { pump_.ProcessPendingEvents(); }
  // The status of the last recognised reply, NO_REPLY since the last request went out.
  int32_t LastReplyStatus() const { return ReplyStatus; }
  TransactionEnd LastTransactionEnd() const { return lastEnd_; }
  // Replies dropped because they could not answer the request in hand, since the link opened.
  int OutOfStepReplies() const { return outOfStep_; }

  // A request that more than one reply answered was answered by at least one copy, and its
  // first reply may be a stale copy of an earlier answer. A transaction's answer is in doubt
  // when another reply came with it (in its wait, between it and the next request, or dropped
  // as out of step in the next one). Once copies have been seen, each request is sent only
  // after the replies have stopped for longer than the longest copy took: from then on only a
  // reply that differs from the answer puts it in doubt, since copies of that answer are all
  // that can still come.
  bool LastAnswerInDoubt() const;
  // How many answers have been put in doubt since the link opened; it rises when a doubt comes
  // to light, which may be after the answer was used.
  int DoubtedAnswers() const;
  // Whether any reply came more than once, and the pause each request now waits for copies.
  bool CopiesSeen() const;
  std::chrono::milliseconds CopyPause() const;
  // Waits until the replies have stopped for as long as a late copy of the last answer, or the
  // answer it may have hidden, could take to come: afterwards DoubtedAnswers() counts them.
  void Settle();

  // Shows every message sent and received to `observer` (null: to nobody) until changed. The
  // observer must outlive the link or be taken off first.
  void SetObserver(LinkObserver* observer) { observer_ = observer; }

private:
    friend class LinkReservation;

    // What the link knows of one transaction's replies.
    struct Answer {
        bool fenced = false;  // sent after the replies had stopped: no stale copy can answer it
        int32_t status = NO_REPLY;  // the first reply that could answer it
        EventPump::Clock::time_point at{};
        bool doubted = false;
    };

    void MidiInCallback(std::span<const uint8_t> message);
    // A reply beyond the answer of `answer`'s transaction. Under replyMutex_.
    void Surplus(Answer& answer, int32_t status, EventPump::Clock::time_point now);
    EventPump::Clock::duration PauseLocked() const;
    // Waits until no reply has come for `pause()` (taken afresh, as replies move it on).
    void WaitForQuiet(bool atLeastSettle);
    int32_t BlockCommand(Command command, int32_t address, const Block& block, int32_t success);

    const StatusLog& log_;
    QuietPump quietPump_;
    EventPump& pump_;
    std::unique_ptr<MidiOutput> MidiOutHandle;
    // Written by the input handler on the MIDI thread, read by the waiting transaction.
    std::atomic<int32_t> ReplyStatus{NO_REPLY};
    std::atomic<bool> inTransaction_{false};
    std::atomic<bool> reserved_{false};
    std::atomic<LinkObserver*> observer_{nullptr};
    std::atomic<int> outOfStep_{0};

    // The input handler judges a reply and stores it under this lock, so a request that starts
    // meanwhile never takes a reply that was judged against the transaction before it.
    mutable std::mutex replyMutex_;
    // What a reply must fit while a request waits for it: the request's command (NO_COMMAND
    // between transactions) and the moment before which no reply to it can come.
    static constexpr int NO_COMMAND = -1;
    int awaited_ = NO_COMMAND;
    EventPump::Clock::time_point earliestReply_{};
    Answer current_;   // the transaction in hand, or the one that ended last
    Answer previous_;  // the one before it
    int doubted_ = 0;
    bool copiesSeen_ = false;
    EventPump::Clock::time_point lastReplyAt_{};
    EventPump::Clock::duration longestCopy_{};
    // Pauses still to be waited in full, so that a copy slower than any seen so far is timed.
    int fullPauses_ = 0;
    const std::chrono::microseconds byteTime_;
    TransactionEnd lastEnd_ = TransactionEnd::NotSent;
    // The waits' conditions, built once so that waiting allocates nothing.
    const std::function<bool()> replied_;
    const std::function<bool()> never_;
    std::string sendError_;
    // Last: it is closed first, so the handler never runs against a half-destroyed link.
    std::unique_ptr<MidiInput> MidiInHandle;
};

// Holds a link for a sequence of transactions (a Check or a Program run). Only one holder at a
// time: a second reservation of the same link, made while the first lives, is not held.
class LinkReservation {
public:
    explicit LinkReservation(PROGLOW& link) : link_(link), held_(!link.reserved_.exchange(true)) {}
    ~LinkReservation() {
        if (held_) link_.reserved_ = false;
    }
    LinkReservation(const LinkReservation&) = delete;
    LinkReservation& operator=(const LinkReservation&) = delete;
    explicit operator bool() const { return held_; }

private:
    PROGLOW& link_;
    bool held_;
};

}  // namespace nq480
