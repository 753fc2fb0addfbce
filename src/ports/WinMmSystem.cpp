// The MIDI system of Windows: the multimedia services (winmm) themselves. Device numbers are
// winmm's device ids, which is what a number stored in the registry has always been; names are
// the drivers' product names, and a device whose capabilities cannot be read keeps its number
// without a name. Each kind of device is listed once, at its first lookup, and answered from
// that listing until Relist(); a port opens the device that has the listed name now, and a
// device listed without a name at its id, since no name can find it elsewhere.
//
// Output: a System Exclusive message goes out through a prepared header and is waited for until
// the driver lets go of it, or until the caller's deadline: a driver may hold a message for as
// long as it likes, and a run must not wait on it forever. A message still held at the deadline
// keeps its storage until the driver gives it back; a port closed while the driver still holds
// one leaves that storage to the process rather than free what the driver may still read.
//
// Input: several buffers stay queued so that messages close together are not lost while one is
// handed back; a System Exclusive message longer than a buffer arrives in several, and is joined
// before it is handed on. The callback runs on winmm's thread and may call no winmm function: a
// thread of the port's own queues each buffer again.
#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "link/JoinedSysEx.h"
#include "link/Packets.h"
#include "link/ShortMessage.h"
#include "platform/FileName.h"
#include "ports/DeviceListing.h"
#include "ports/PortSystem.h"

namespace nq480 {
namespace {

constexpr const char* API_NAME = "winmm";

std::string Utf8(const wchar_t* text) { return platform::Utf8FromPath(std::filesystem::path(text)); }

std::optional<std::string> CapsName(PortKind kind, UINT id) {
    if (kind == PortKind::Input) {
        MIDIINCAPSW caps{};
        if (midiInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return std::nullopt;
        return Utf8(caps.szPname);
    }
    MIDIOUTCAPSW caps{};
    if (midiOutGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return std::nullopt;
    return Utf8(caps.szPname);
}

// Every device by its id, which is its number.
DeviceList Devices(PortKind kind) {
    const UINT count = kind == PortKind::Input ? midiInGetNumDevs() : midiOutGetNumDevs();
    DeviceList devices;
    for (UINT id = 0; id < count; ++id) devices.push_back({id, CapsName(kind, id)});
    return devices;
}

std::string OutputErrorText(MMRESULT result) {
    std::array<wchar_t, MAXERRORLENGTH> text{};
    if (midiOutGetErrorTextW(result, text.data(), static_cast<UINT>(text.size())) !=
        MMSYSERR_NOERROR) {
        return "MIDI output error " + std::to_string(result);
    }
    return Utf8(text.data());
}

class WinMmOutput final : public MidiOutput {
public:
    WinMmOutput(HMIDIOUT handle, HANDLE letGo) : handle_(handle), letGo_(letGo) {}

    ~WinMmOutput() override {
        // Reset makes a driver give back what it still holds; one that keeps it anyway keeps
        // its storage, since freeing memory a driver may still read is worse than leaving it.
        // A device that does not close may still signal the event as it lets go: the event is
        // left to the process too.
        if (!held_.empty()) midiOutReset(handle_);
        GiveBackLetGo();
        const bool closed = midiOutClose(handle_) == MMSYSERR_NOERROR;
        if (!closed || !held_.empty()) {
            for (auto& message : held_) message.release();
        }
        if (closed) CloseHandle(letGo_);
    }

    SendResult Send(std::span<const uint8_t> message, SendClock::time_point letGoBy,
                    std::string& error) override {
        GiveBackLetGo();
        if (message.empty()) return SendResult::Sent;
        if (message.front() != SYSEX_START) return SendShort(message, error);

        auto held = std::make_unique<HeldMessage>(message);
        if (midiOutPrepareHeader(handle_, &held->header, sizeof held->header) != MMSYSERR_NOERROR)
            return SendResult::HeaderNotPrepared;
        if (const MMRESULT result = midiOutLongMsg(handle_, &held->header, sizeof held->header)) {
            midiOutUnprepareHeader(handle_, &held->header, sizeof held->header);
            error = OutputErrorText(result);
            return SendResult::Refused;
        }
        // The driver signals the event as it lets go of a header; the wait also wakes now and
        // then for a driver that does not.
        while (midiOutUnprepareHeader(handle_, &held->header, sizeof held->header) ==
               MIDIERR_STILLPLAYING) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(letGoBy - SendClock::now());
            if (left <= std::chrono::milliseconds::zero()) {
                held_.push_back(std::move(held));
                return SendResult::StillHeld;
            }
            WaitForSingleObject(letGo_, static_cast<DWORD>(std::min<int64_t>(left.count(), 10)));
        }
        return SendResult::Sent;
    }

private:
    struct HeldMessage {
        explicit HeldMessage(std::span<const uint8_t> message) : bytes(message.begin(), message.end()) {
            header.lpData = reinterpret_cast<LPSTR>(bytes.data());
            header.dwBufferLength = static_cast<DWORD>(bytes.size());
        }
        std::vector<uint8_t> bytes;
        MIDIHDR header{};
    };

    SendResult SendShort(std::span<const uint8_t> message, std::string& error) {
        if (const MMRESULT result = midiOutShortMsg(handle_, PackedShortMessage(message))) {
            error = OutputErrorText(result);
            return SendResult::Refused;
        }
        return SendResult::Sent;
    }

    // Frees the messages the driver has let go of since their send gave up on them.
    void GiveBackLetGo() {
        std::erase_if(held_, [&](const std::unique_ptr<HeldMessage>& message) {
            return midiOutUnprepareHeader(handle_, &message->header, sizeof message->header) !=
                   MIDIERR_STILLPLAYING;
        });
    }

    HMIDIOUT handle_;
    HANDLE letGo_;  // signalled by the driver as it finishes with a header
    std::vector<std::unique_ptr<HeldMessage>> held_;
};

class WinMmInput final : public MidiInput {
public:
    explicit WinMmInput(MidiMessageHandler handler)
        : received_(std::make_unique<Received>(std::move(handler))) {}

    // Opens device `id` with the received state as the callback's instance; false when it does
    // not open.
    bool Open(UINT id) {
        if (midiInOpen(&handle_, id, reinterpret_cast<DWORD_PTR>(&OnEvent),
                       reinterpret_cast<DWORD_PTR>(received_.get()), CALLBACK_FUNCTION) == MMSYSERR_NOERROR)
            return true;
        handle_ = nullptr;
        return false;
    }

    InputSetUp Start() override {
        for (Buffer& buffer : received_->buffers) {
            buffer.header.lpData = buffer.bytes.data();
            buffer.header.dwBufferLength = static_cast<DWORD>(buffer.bytes.size());
            if (midiInPrepareHeader(handle_, &buffer.header, sizeof buffer.header) != MMSYSERR_NOERROR)
                return InputSetUp::HeaderNotPrepared;
            buffer.prepared = true;
            if (midiInAddBuffer(handle_, &buffer.header, sizeof buffer.header) != MMSYSERR_NOERROR)
                return InputSetUp::BufferNotAdded;
        }
        requeuer_ = std::thread([this] { Requeue(); });
        if (midiInStart(handle_) != MMSYSERR_NOERROR) return InputSetUp::HandlerNotStarted;
        return InputSetUp::Ready;
    }

    // Once closing is set the callback hands nothing on, and once the requeuing thread has ended
    // nothing is queued again, so the reset gives every buffer back for good. After midiInClose
    // the callback is not called again. A device that keeps a buffer or does not close may
    // still call back: what the callback touches is then left to the process rather than freed
    // under it.
    ~WinMmInput() override {
        if (!handle_) return;  // never opened: the device knows nothing of us
        {
            std::lock_guard lock(received_->mutex);
            received_->closing = true;
        }
        received_->returned.notify_one();
        if (requeuer_.joinable()) requeuer_.join();
        midiInReset(handle_);
        bool deviceKeepsUs = false;
        for (Buffer& buffer : received_->buffers) {
            if (buffer.prepared &&
                midiInUnprepareHeader(handle_, &buffer.header, sizeof buffer.header) != MMSYSERR_NOERROR)
                deviceKeepsUs = true;
        }
        if (midiInClose(handle_) != MMSYSERR_NOERROR) deviceKeepsUs = true;
        if (deviceKeepsUs) received_.release();
    }

private:
    struct Buffer {
        std::array<char, 1024> bytes{};
        MIDIHDR header{};
        bool prepared = false;
    };
    // Buffers go back to the device from another thread than the callback's, a moment after
    // they come in: enough stay queued for a burst of messages meanwhile.
    static constexpr size_t BUFFERS = 8;
    // Longer System Exclusive messages than this are nobody's reply: the rest is dropped.
    static constexpr size_t MAX_JOINED = 64 * 1024;

    // What the callback works on. Its lock is never held across a call into winmm, which may
    // call back from inside midiInReset or midiInAddBuffer.
    struct Received {
        explicit Received(MidiMessageHandler handler) : handler(std::move(handler)) {}
        std::mutex mutex;
        std::condition_variable returned;  // a buffer came back, or the port is closing
        MidiMessageHandler handler;
        std::vector<uint8_t> joined;  // a System Exclusive message so far
        std::deque<MIDIHDR*> toQueue;  // buffers handed back, to be queued again
        bool closing = false;
        std::array<Buffer, BUFFERS> buffers;
    };

    static void CALLBACK OnEvent(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR first,
                                 DWORD_PTR) {
        auto& received = *reinterpret_cast<Received*>(instance);
        // Nothing may be thrown into winmm's thread.
        try {
            if (message == MIM_DATA) ReceivedShort(received, static_cast<DWORD>(first));
            if (message == MIM_LONGDATA || message == MIM_LONGERROR)
                ReceivedLong(received, *reinterpret_cast<MIDIHDR*>(first), message == MIM_LONGDATA);
        } catch (...) {
        }
    }

    static void ReceivedShort(Received& received, DWORD packed) {
        std::lock_guard lock(received.mutex);
        if (!received.closing) received.handler(UnpackShortMessage(packed).View());
    }

    // A buffer comes back holding the whole message, or a part of it when the message is longer
    // than the buffer; a message ends with its F7. The callback may call no winmm function, so
    // the buffer is handed to the requeuing thread, unless the port is being closed.
    static void ReceivedLong(Received& received, MIDIHDR& header, bool intact) {
        {
            std::lock_guard lock(received.mutex);
            if (received.closing) return;
            std::vector<uint8_t>& joined = received.joined;
            if (intact) {
                const auto* data = reinterpret_cast<const uint8_t*>(header.lpData);
                const std::span bytes(data, header.dwBytesRecorded);
                if (joined.size() + bytes.size() <= MAX_JOINED)
                    joined.insert(joined.end(), bytes.begin(), bytes.end());
                if (!bytes.empty() && bytes.back() == SYSEX_END) {
                    ForEachSentMessage(joined, received.handler);
                    joined.clear();
                }
            } else {
                joined.clear();  // the device broke the message off
            }
            header.dwBytesRecorded = 0;
            received.toQueue.push_back(&header);
        }
        received.returned.notify_one();
    }

    // Queues each buffer handed back again, until the port closes.
    void Requeue() {
        Received& received = *received_;
        std::unique_lock lock(received.mutex);
        for (;;) {
            received.returned.wait(lock, [&] { return received.closing || !received.toQueue.empty(); });
            if (received.closing) return;
            MIDIHDR* header = received.toQueue.front();
            received.toQueue.pop_front();
            lock.unlock();
            midiInAddBuffer(handle_, header, sizeof *header);
            lock.lock();
        }
    }

    std::unique_ptr<Received> received_;
    HMIDIIN handle_ = nullptr;
    std::thread requeuer_;
};

class WinMmSystem final : public PortSystem {
public:
    std::string ApiName() const override { return API_NAME; }
    int InputCount() override { return Listing(PortKind::Input).Count(Lister(PortKind::Input)); }
    int OutputCount() override { return Listing(PortKind::Output).Count(Lister(PortKind::Output)); }
    std::optional<std::string> InputName(int number) override { return Name(PortKind::Input, number); }
    std::optional<std::string> OutputName(int number) override {
        return Name(PortKind::Output, number);
    }
    void Relist(PortKind kind) override { Listing(kind).Relist(); }

    std::unique_ptr<MidiOutput> OpenOutput(int number) override {
        const auto id = ToOpen(PortKind::Output, number);
        if (!id) return nullptr;
        HANDLE letGo = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!letGo) return nullptr;
        HMIDIOUT handle = nullptr;
        if (midiOutOpen(&handle, *id, reinterpret_cast<DWORD_PTR>(letGo), 0, CALLBACK_EVENT) !=
            MMSYSERR_NOERROR) {
            CloseHandle(letGo);
            return nullptr;
        }
        return std::make_unique<WinMmOutput>(handle, letGo);
    }

    std::unique_ptr<MidiInput> OpenInput(int number, MidiMessageHandler handler) override {
        const auto id = ToOpen(PortKind::Input, number);
        if (!id) return nullptr;
        auto input = std::make_unique<WinMmInput>(std::move(handler));
        if (!input->Open(*id)) return nullptr;
        return input;
    }

private:
    static DeviceLister Lister(PortKind kind) {
        return [kind] { return Devices(kind); };
    }
    DeviceListing& Listing(PortKind kind) { return kind == PortKind::Input ? inputs_ : outputs_; }
    std::optional<std::string> Name(PortKind kind, int number) {
        const auto device = Listing(kind).At(Lister(kind), number);
        return device ? device->name : std::nullopt;
    }
    // The id the device listed as `number` has now.
    std::optional<UINT> ToOpen(PortKind kind, int number) {
        const auto device = Listing(kind).At(Lister(kind), number);
        if (!device) return std::nullopt;
        return IndexNow(*device, [kind](unsigned id) { return CapsName(kind, id); }, Lister(kind));
    }

    DeviceListing inputs_;
    DeviceListing outputs_;
};

}  // namespace

std::unique_ptr<PortSystem> OpenPortSystem(const std::string& api, const std::string&,
                                           std::string& error) {
    if (!api.empty() && api != API_NAME) {
        error = "MIDI system \"" + api + "\" is not available here; choose one of: " + API_NAME;
        return nullptr;
    }
    return std::make_unique<WinMmSystem>();
}

std::vector<std::string> PortSystemApis() { return {API_NAME}; }

}  // namespace nq480
