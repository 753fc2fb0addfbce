#include "link/Programmer.h"

#include <cstdio>
#include <cstdlib>

#include "core/StatusLog.h"
#include "link/RememberedPort.h"

namespace nq480 {

namespace {

// The device number to open for `kind`: the stored one, unless a stored name now belongs to
// another device. Nothing when the named device is absent or several fit its name: opening
// another device would talk to the wrong one. A device found at a new number is not stored
// there: the name finds it again next time, and opening a link writes nothing.
std::optional<int> PortToOpen(MidiSystem& midi, SettingsReader& settings, PortKind kind) {
    const int32_t stored = settings.LoadInteger(NumberSetting(kind), 0);
    return RememberedDevice(midi, kind, stored, settings.LoadString(NameSetting(kind), "")).number;
}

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

PROGLOW::PROGLOW(MidiSystem& midi, SettingsReader& settings, EventPump* pump)
    : pump_(pump ? *pump : quietPump_),
      byteTime_(midi.WireByteTime()),
      replied_([this] { return ReplyStatus >= 0; }) {
    const auto output = PortToOpen(midi, settings, PortKind::Output);
    if (output) MidiOutHandle = midi.OpenOutput(*output);
    if (MidiOutHandle) {
        AddStatusLine("Opened " + midi.OutputName(*output).value_or("") + " for output.");
    } else {
        AddStatusLine("Failed to open output port");
    }

    const auto input = PortToOpen(midi, settings, PortKind::Input);
    if (input) {
        MidiInHandle = midi.OpenInput(
            *input, [this](std::span<const uint8_t> message) { MidiInCallback(message); });
    }
    if (!MidiInHandle) {
        AddStatusLine("Failed to open input port");
        return;
    }
    AddStatusLine("Opened " + midi.InputName(*input).value_or("") + " for input.");
    if (const char* failure = InputSetUpFailure(MidiInHandle->Start())) {
        AddStatusLine(failure);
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
        AddStatusLine("Closed input port");
        MidiInHandle.reset();  // returns only once the handler can no longer run
    }
    if (MidiOutHandle) {
        AddStatusLine("Closed output port");
        MidiOutHandle.reset();
    }
}

void PROGLOW::MidiInCallback(std::span<const uint8_t> message) {
    // Runs on the MIDI thread: store and wake, nothing else. Anything that is not the module's
    // reply (other devices' SysEx, active sensing, clock) is none of the link's business.
    LinkObserver* const observer = observer_;
    if (observer) observer->Received(message);
    const auto status = ReceivedReplyStatus(message);
    if (!status) return;
    // Between transactions a reply is kept as it comes: the next request's reset clears it.
    if (const int command = awaited_; command != NO_COMMAND && *status >= 0) {
        const bool tooEarly = EventPump::Clock::now().time_since_epoch().count() < earliestReply_;
        if (tooEarly || !CanAnswer(static_cast<Command>(command), *status)) {
            ++outOfStep_;
            if (observer) observer->OutOfStep(message);
            return;
        }
    }
    ReplyStatus = *status;
    pump_.Wake();
}

int32_t PROGLOW::SendPacket(std::span<const uint8_t> payload) {
    if (inTransaction_.exchange(true)) {
        // Reached only from an event handled during a wait: the link carries one transaction
        // at a time, and a second one would take the first one's reply.
        AddStatusLine("Module link is busy");
        return NO_REPLY;
    }
    struct EndOfTransaction {
        std::atomic<bool>& flag;
        ~EndOfTransaction() { flag = false; }
    } end{inTransaction_};

    lastEnd_ = TransactionEnd::NotSent;
    const Packet packet = FramePacket(payload);
    if (!MidiOutHandle) {
        AddStatusLine("Port not open");
        return NO_REPLY;
    }
    // One deadline bounds the whole transaction, the send included: a port that is slow to let
    // go of the request leaves the reply wait only what remains.
    const EventPump::Clock::time_point start = EventPump::Clock::now();
    const EventPump::Clock::time_point deadline = start + REPLY_TIME_LIMIT;
    // The module starts to answer once the request's last byte has reached it. Set before the
    // reset below, so that from there on a stray reply meets this request's rules.
    earliestReply_ = (start + byteTime_ * packet.count).time_since_epoch().count();
    awaited_ = payload[0];
    struct EndOfWait {
        std::atomic<int>& awaited;
        ~EndOfWait() { awaited = NO_COMMAND; }
    } endOfWait{awaited_};
    // Reset before sending, so a reply that straggled in after an earlier deadline is never
    // taken for this request's reply.
    ReplyStatus = NO_REPLY;
    LinkObserver* const observer = observer_;
    // Told before the send: a module may answer before the port's send returns.
    if (observer) observer->Sent(packet.View());
    switch (MidiOutHandle->Send(packet.View(), deadline, sendError_)) {
        case SendResult::Sent:
            if (EventPump::Clock::now() < deadline) break;
            // A port that blocks in its send held the request for the whole time the module had
            // to answer it, as a port that gave up on it did.
            [[fallthrough]];
        case SendResult::StillHeld:
            AddStatusLine("Failed to send packet");
            return NO_REPLY;
        case SendResult::HeaderNotPrepared:
            if (observer) observer->Unsent(packet.View());
            AddStatusLine("Unable to prepare header");
            return NO_REPLY;
        case SendResult::Refused:
            if (observer) observer->Unsent(packet.View());
            AddStatusLine(sendError_);
            return NO_REPLY;
    }
    lastEnd_ = TransactionEnd::NoReply;
    pump_.WaitUntil(replied_, deadline);

    const int32_t status = ReplyStatus;
    if (status < 0) {
        AddStatusLine("Timed out waiting for response");
        return NO_REPLY;
    }
    lastEnd_ = TransactionEnd::Replied;
    // The acknowledgement's fate does not change the transaction: the reply is already in hand.
    if (observer) observer->Sent(ACKNOWLEDGEMENT);
    if (MidiOutHandle->Send(ACKNOWLEDGEMENT, deadline, sendError_) != SendResult::Sent && observer)
        observer->Unsent(ACKNOWLEDGEMENT);
    return status;
}

void PROGLOW::ReportStatus(int32_t status) {
    if (const auto message = StatusMessage(status)) AddStatusLine(std::string(*message));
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
