// The MIDI system of Windows: the multimedia services (winmm) themselves. Device numbers are
// winmm's device ids less the devices it cannot describe; names are the drivers' product names.
// Each kind of device is listed once, at its first lookup, and answered from that listing until
// Relist(); a port opens the device that has the listed name now.
//
// Output: a System Exclusive message goes out through a prepared header and is waited for until
// the driver lets go of it, or until the caller's deadline: a driver may hold a message for as
// long as it likes, and a run must not wait on it forever. A message still held at the deadline
// keeps its storage until the driver gives it back; a port closed while the driver still holds
// one leaves that storage to the process rather than free what the driver may still read.
//
// Input: several buffers stay queued so that messages close together are not lost while one is
// handed back; a System Exclusive message longer than a buffer arrives in several, and is joined
// before it is handed on. The callback runs on winmm's thread and takes no lock, since winmm may
// call it from inside midiInReset and midiInAddBuffer.
#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "link/JoinedSysEx.h"
#include "link/Packets.h"
#include "link/PortSystem.h"
#include "link/ShortMessage.h"
#include "platform/FileName.h"

namespace nq480 {
namespace {

constexpr const char* API_NAME = "winmm";

// Device id and name of each listed device, in device number order.
using DeviceList = std::vector<std::pair<UINT, std::string>>;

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

// Devices whose capabilities cannot be read are left out, as if absent.
DeviceList Devices(PortKind kind) {
    const UINT count = kind == PortKind::Input ? midiInGetNumDevs() : midiOutGetNumDevs();
    DeviceList devices;
    for (UINT id = 0; id < count; ++id)
        if (auto name = CapsName(kind, id)) devices.emplace_back(id, std::move(*name));
    return devices;
}

// The id `device` has now: where it was listed while the device there still has its name, else
// wherever that name is listed now.
std::optional<UINT> IdNow(PortKind kind, const DeviceList::value_type& device) {
    if (CapsName(kind, device.first) == device.second) return device.first;
    for (const auto& [id, name] : Devices(kind))
        if (name == device.second) return id;
    return std::nullopt;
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
        if (!held_.empty()) midiOutReset(handle_);
        GiveBackLetGo();
        if (midiOutClose(handle_) != MMSYSERR_NOERROR || !held_.empty()) {
            for (auto& message : held_) message.release();
        }
        CloseHandle(letGo_);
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
    explicit WinMmInput(MidiMessageHandler handler) : handler_(std::move(handler)) {}

    // Opens device `id` with this object as the callback's instance; false when it does not open.
    bool Open(UINT id) {
        return midiInOpen(&handle_, id, reinterpret_cast<DWORD_PTR>(&OnEvent),
                          reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) == MMSYSERR_NOERROR;
    }

    InputSetUp Start() override {
        for (Buffer& buffer : *buffers_) {
            buffer.header.lpData = buffer.bytes.data();
            buffer.header.dwBufferLength = static_cast<DWORD>(buffer.bytes.size());
            if (midiInPrepareHeader(handle_, &buffer.header, sizeof buffer.header) != MMSYSERR_NOERROR)
                return InputSetUp::HeaderNotPrepared;
            buffer.prepared = true;
            if (midiInAddBuffer(handle_, &buffer.header, sizeof buffer.header) != MMSYSERR_NOERROR)
                return InputSetUp::BufferNotAdded;
        }
        if (midiInStart(handle_) != MMSYSERR_NOERROR) return InputSetUp::HandlerNotStarted;
        return InputSetUp::Ready;
    }

    // After midiInClose the callback is not called again, so the handler and buffers may go.
    // A buffer whose header cannot be unprepared may still belong to the driver: its storage is
    // left to the process rather than freed under it, and the port is still closed once.
    ~WinMmInput() override {
        closing_ = true;
        midiInReset(handle_);
        bool driverKeepsBuffers = false;
        for (Buffer& buffer : *buffers_) {
            if (buffer.prepared &&
                midiInUnprepareHeader(handle_, &buffer.header, sizeof buffer.header) != MMSYSERR_NOERROR)
                driverKeepsBuffers = true;
        }
        if (midiInClose(handle_) != MMSYSERR_NOERROR) driverKeepsBuffers = true;
        if (driverKeepsBuffers) buffers_.release();
    }

private:
    struct Buffer {
        std::array<char, 1024> bytes{};
        MIDIHDR header{};
        bool prepared = false;
    };
    static constexpr size_t BUFFERS = 4;
    // Longer System Exclusive messages than this are nobody's reply: the rest is dropped.
    static constexpr size_t MAX_JOINED = 64 * 1024;

    static void CALLBACK OnEvent(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR first,
                                 DWORD_PTR) {
        auto* self = reinterpret_cast<WinMmInput*>(instance);
        // Nothing may be thrown into winmm's thread.
        try {
            if (message == MIM_DATA) self->ReceivedShort(static_cast<DWORD>(first));
            if (message == MIM_LONGDATA || message == MIM_LONGERROR)
                self->ReceivedLong(*reinterpret_cast<MIDIHDR*>(first), message == MIM_LONGDATA);
        } catch (...) {
        }
    }

    void ReceivedShort(DWORD packed) { handler_(UnpackShortMessage(packed).View()); }

    // A buffer comes back holding the whole message, or a part of it when the message is longer
    // than the buffer; a message ends with its F7. It is queued again at once, unless the port
    // is being closed.
    void ReceivedLong(MIDIHDR& header, bool intact) {
        if (intact) {
            const auto* data = reinterpret_cast<const uint8_t*>(header.lpData);
            const std::span received(data, header.dwBytesRecorded);
            if (joined_.size() + received.size() <= MAX_JOINED)
                joined_.insert(joined_.end(), received.begin(), received.end());
            if (!received.empty() && received.back() == SYSEX_END) {
                ForEachSentMessage(joined_, handler_);
                joined_.clear();
            }
        } else {
            joined_.clear();  // the driver broke the message off
        }
        header.dwBytesRecorded = 0;
        if (!closing_) midiInAddBuffer(handle_, &header, sizeof header);
    }

    MidiMessageHandler handler_;
    std::unique_ptr<std::array<Buffer, BUFFERS>> buffers_ = std::make_unique<std::array<Buffer, BUFFERS>>();
    std::vector<uint8_t> joined_;  // the callback's alone
    std::atomic<bool> closing_{false};
    HMIDIIN handle_ = nullptr;
};

class WinMmSystem final : public PortSystem {
public:
    std::string ApiName() const override { return API_NAME; }
    int InputCount() override { return static_cast<int>(Listed(PortKind::Input).size()); }
    int OutputCount() override { return static_cast<int>(Listed(PortKind::Output).size()); }
    std::optional<std::string> InputName(int number) override { return Name(PortKind::Input, number); }
    std::optional<std::string> OutputName(int number) override {
        return Name(PortKind::Output, number);
    }
    void Relist(PortKind kind) override { Listing(kind).reset(); }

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
    std::optional<DeviceList>& Listing(PortKind kind) {
        return kind == PortKind::Input ? inputs_ : outputs_;
    }
    const DeviceList& Listed(PortKind kind) {
        auto& listing = Listing(kind);
        if (!listing) listing = Devices(kind);
        return *listing;
    }
    std::optional<std::string> Name(PortKind kind, int number) {
        const auto& devices = Listed(kind);
        if (number < 0 || number >= static_cast<int>(devices.size())) return std::nullopt;
        return devices[static_cast<size_t>(number)].second;
    }
    std::optional<UINT> ToOpen(PortKind kind, int number) {
        const auto& devices = Listed(kind);
        if (number < 0 || number >= static_cast<int>(devices.size())) return std::nullopt;
        return IdNow(kind, devices[static_cast<size_t>(number)]);
    }

    std::optional<DeviceList> inputs_;
    std::optional<DeviceList> outputs_;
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
