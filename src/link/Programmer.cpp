#include "link/Programmer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "link/RememberedPort.h"

namespace nq480 {

namespace {

// Added to the longest copy seen, for the scatter of its lateness: a MIDI system that delivers
// in batches (JACK once a period of about 11 ms) moves each message by up to a period.
constexpr std::chrono::milliseconds COPY_MARGIN{25};
// The least a settle waits after the last reply: a stale copy taken for an answer comes before
// the answer it hid, which follows within the module's turnaround and a delivery period.
constexpr std::chrono::milliseconds SETTLE_TIME{15};

// The line for an input port whose set-up stopped at a step; nothing when it is ready.
const char* InputSetUpFailure(InputSetUp setUp) {
    switch (setUp) {
        case InputSetUp::Ready: return nullptr;
        case InputSetUp::HeaderNotPrepared: return "Unable to prepare header";
        case InputSetUp::BufferNotAdded: return "Unable to add buffer";
        case InputSetUp::HandlerNotStarted: return "Unable to start handler";
    }
    return nullptr;
}

}  // namespace

PROGLOW::PROGLOW(MidiSystem& midi, SettingsReader& settings, const StatusLog& log, EventPump* pump)
    : log_(log),
      pump_(pump ? *pump : quietPump_),
      byteTime_(midi.WireByteTime()),
      replied_([this] { return ReplyStatus >= 0; }),
      never_([] { return false; }) {
    const auto output = StoredDevice(midi, settings, PortKind::Output).number;
    if (output) MidiOutHandle = midi.OpenOutput(*output);
    if (MidiOutHandle) {
        log_.AddStatusLine("Opened " + midi.OutputName(*output).value_or("") + " for output.");
    } else {
        log_.AddStatusLine("Failed to open output port");
    }

    const auto input = StoredDevice(midi, settings, PortKind::Input).number;
    if (input) {
        MidiInHandle = midi.OpenInput(
            *input, [this](std::span<const uint8_t> message) { MidiInCallback(message); });
    }
    if (!MidiInHandle) {
        log_.AddStatusLine("Failed to open input port");
        return;
    }
    log_.AddStatusLine("Opened " + midi.InputName(*input).value_or("") + " for input.");
    if (const char* failure = InputSetUpFailure(MidiInHandle->Start())) {
        log_.AddStatusLine(failure);
        // From here on the link has no input port; it is closed at once rather than kept.
        MidiInHandle.reset();
    }
}

PROGLOW::~PROGLOW() {
    if (Busy()) {
        // A transaction below us on the stack would wake up inside a freed object.
        std::fputs("nq480: the module link was destroyed while in use\n", stderr);
        std::abort();
    }
    if (MidiInHandle) {
        log_.AddStatusLine("Closed input port");
        MidiInHandle.reset();  // returns only once the handler can no longer run
    }
    if (MidiOutHandle) {
        log_.AddStatusLine("Closed output port");
        MidiOutHandle.reset();
    }
}

void PROGLOW::MidiInCallback(std::span<const uint8_t> message) {
    // Runs on the MIDI thread: judge, store and wake, nothing else. Anything that is not the
    // module's reply (other devices' SysEx, active sensing, clock) is none of the link's
    // business, nor is a status that reads negative: no reply carries one.
    LinkObserver* const observer = observer_;
    if (observer) observer->Received(message);
    const auto status = ReceivedReplyStatus(message);
    if (!status || *status < 0) return;
    const auto now = pump_.Now();
    bool answered = false;
    {
        const std::lock_guard lock(replyMutex_);
        if (awaited_ == NO_COMMAND) {
            // Between transactions. After a timeout it is kept as it comes (the next request's
            // reset clears it); after an answer it is one reply too many for that answer.
            if (current_.status == NO_REPLY) {
                ReplyStatus = *status;
            } else {
                Surplus(current_, *status, now);
            }
        } else if (now < earliestReply_ || !CanAnswer(static_cast<Command>(awaited_), *status)) {
            // Not this request's: a reply to an earlier one, which thus had more than one.
            ++outOfStep_;
            if (observer) observer->OutOfStep(message);
            Surplus(previous_, *status, now);
        } else if (current_.status == NO_REPLY) {
            current_.status = *status;
            current_.at = now;
            ReplyStatus = *status;
            answered = true;
        } else {
            Surplus(current_, *status, now);
        }
        lastReplyAt_ = now;
    }
    if (answered) pump_.Wake();
}

void PROGLOW::Surplus(Answer& answer, int32_t status, EventPump::Clock::time_point now) {
    // A request that timed out had no answer to doubt.
    if (answer.status == NO_REPLY) return;
    copiesSeen_ = true;
    if (answer.fenced && status == answer.status) {
        // Nothing stale was on its way when this request went out: a copy of its own answer.
        longestCopy_ = std::max(longestCopy_, now - answer.at);
        return;
    }
    if (!answer.doubted) {
        answer.doubted = true;
        ++doubted_;
    }
    // Copies may be slower than the pause: the next pauses are full ones, and time them.
    fullPauses_ = 2;
}

bool PROGLOW::LastAnswerInDoubt() const {
    const std::lock_guard lock(replyMutex_);
    return current_.doubted;
}

int PROGLOW::DoubtedAnswers() const {
    const std::lock_guard lock(replyMutex_);
    return doubted_;
}

bool PROGLOW::CopiesSeen() const {
    const std::lock_guard lock(replyMutex_);
    return copiesSeen_;
}

std::chrono::milliseconds PROGLOW::CopyPause() const {
    const std::lock_guard lock(replyMutex_);
    return std::chrono::ceil<std::chrono::milliseconds>(PauseLocked());
}

EventPump::Clock::duration PROGLOW::PauseLocked() const {
    if (!copiesSeen_) return {};
    // Until copies have been timed, the longest a reply to any request may take.
    if (fullPauses_ > 0) return REPLY_TIME_LIMIT;
    return std::min<EventPump::Clock::duration>(longestCopy_ + COPY_MARGIN, REPLY_TIME_LIMIT);
}

void PROGLOW::WaitForQuiet(bool atLeastSettle) {
    for (;;) {
        EventPump::Clock::time_point until;
        {
            const std::lock_guard lock(replyMutex_);
            auto pause = PauseLocked();
            if (atLeastSettle) pause = std::max<EventPump::Clock::duration>(pause, SETTLE_TIME);
            if (pause == EventPump::Clock::duration::zero()) return;
            until = lastReplyAt_ + pause;
        }
        if (pump_.Now() >= until) return;
        pump_.WaitUntil(never_, until);
    }
}

void PROGLOW::Settle() { WaitForQuiet(true); }

int32_t PROGLOW::SendPacket(std::span<const uint8_t> payload) {
    if (inTransaction_.exchange(true)) {
        // Reached only from an event handled during a wait: the link carries one transaction
        // at a time, and a second one would take the first one's reply.
        log_.AddStatusLine("Module link is busy");
        return NO_REPLY;
    }
    struct EndOfTransaction {
        std::atomic<bool>& flag;
        ~EndOfTransaction() { flag = false; }
    } end{inTransaction_};

    lastEnd_ = TransactionEnd::NotSent;
    const Packet packet = FramePacket(payload);
    if (!MidiOutHandle) {
        log_.AddStatusLine("Port not open");
        return NO_REPLY;
    }
    WaitForQuiet(false);
    // One deadline bounds the whole transaction, the send included: a port that is slow to let
    // go of the request leaves the reply wait only what remains.
    const EventPump::Clock::time_point start = pump_.Now();
    const EventPump::Clock::time_point deadline = start + REPLY_TIME_LIMIT;
    {
        const std::lock_guard lock(replyMutex_);
        if (fullPauses_ > 0) --fullPauses_;
        previous_ = current_;
        current_ = {.fenced = copiesSeen_};
        // The module starts to answer once the request's last byte has reached it.
        earliestReply_ = start + byteTime_ * packet.count;
        awaited_ = payload[0];
        // Reset before sending, so a reply that straggled in after an earlier deadline is never
        // taken for this request's reply.
        ReplyStatus = NO_REPLY;
    }
    struct EndOfWait {
        PROGLOW& link;
        ~EndOfWait() {
            const std::lock_guard lock(link.replyMutex_);
            link.awaited_ = NO_COMMAND;
        }
    } endOfWait{*this};
    LinkObserver* const observer = observer_;
    // Told before the send: a module may answer before the port's send returns.
    if (observer) observer->Sent(packet.View());
    switch (MidiOutHandle->Send(packet.View(), deadline, sendError_)) {
        case SendResult::Sent:
            if (pump_.Now() < deadline) break;
            // A port that blocks in its send held the request for the whole time the module had
            // to answer it, as a port that gave up on it did.
            [[fallthrough]];
        case SendResult::StillHeld:
            log_.AddStatusLine("Failed to send packet");
            return NO_REPLY;
        case SendResult::HeaderNotPrepared:
            if (observer) observer->Unsent(packet.View());
            log_.AddStatusLine("Unable to prepare header");
            return NO_REPLY;
        case SendResult::Refused:
            if (observer) observer->Unsent(packet.View());
            log_.AddStatusLine(sendError_);
            return NO_REPLY;
    }
    lastEnd_ = TransactionEnd::NoReply;
    pump_.WaitUntil(replied_, deadline);

    const int32_t status = ReplyStatus;
    if (status < 0) {
        log_.AddStatusLine("Timed out waiting for response");
        return NO_REPLY;
    }
    lastEnd_ = TransactionEnd::Replied;
    // The acknowledgement's fate does not change the transaction: the reply is already in hand.
    if (observer) observer->Sent(ACKNOWLEDGEMENT);
    if (MidiOutHandle->Send(ACKNOWLEDGEMENT, deadline, sendError_) != SendResult::Sent && observer)
        observer->Unsent(ACKNOWLEDGEMENT);
    return status;
}

void PROGLOW::ReportStatus(int32_t status) const {
    if (const auto message = StatusMessage(status)) log_.AddStatusLine(std::string(*message));
}

bool PROGLOW::Identify(std::string_view text) {
    const int32_t status = SendPacket(IdentifyPayload(text).View());
    ReportStatus(status);
    return status == STATUS_IDENTIFIED;
}

bool PROGLOW::Erase() {
    const int32_t status = SendPacket(ErasePayload().View());
    ReportStatus(status);
    return status == STATUS_ERASED;
}

int32_t PROGLOW::BlockCommand(Command command, int32_t address, const Block& block,
                              int32_t success) {
    // Past the end of the image there is nothing to send; the caller is told it went well.
    if (address >= FLASH_SIZE) return success;
    const int32_t status = SendPacket(BlockPayload(command, address, block).View());
    if (status != success) ReportStatus(status);
    return status;
}

int32_t PROGLOW::ProgramBlock(int32_t address, const Block& block) {
    return BlockCommand(PROGRAM_BLOCK, address, block, STATUS_PROGRAMMED);
}

int32_t PROGLOW::VerifyBlock(int32_t address, const Block& block) {
    return BlockCommand(VERIFY_BLOCK, address, block, STATUS_VERIFIED);
}

void PROGLOW::Restart() { ReportStatus(SendPacket(RestartPayload().View())); }

}  // namespace nq480
