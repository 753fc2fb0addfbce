// A stand-in for winmm.dll that wine loads in place of its own (WINEDLLOVERRIDES=winmm=n,b), so
// the Windows programs reach a simulated module through the Windows MIDI calls they make: one
// MIDI input and one MIDI output device, the module behind them on a DIN wire's timing, in this
// process (and, when a test asks for them, other devices listed before them). The wire's timing
// is exact: the lateness of the thread that sends the module's replies is given credit for, as
// the in-process loopback gives it (LatenessCredit). A test fixture, never shipped.
//
// The test chooses through the environment:
//   NQ480_STANDIN_FLASH   a file holding the module's 98304-byte flash: read when the module
//                         starts and written each time it restarts, so that one run's flash is
//                         the next run's.
//   NQ480_STANDIN_NAME    the devices' name (UTF-8), "NQ480 stand-in" by default.
//   NQ480_STANDIN_REPORT  a file that gets, as the process ends, the bytes that crossed the
//                         wire, the seconds from the first System Exclusive message sent to
//                         the last message received, the seconds the module's replies came late
//                         in all, the seconds of it credited, and the programs' turnaround in
//                         all, from each reply to their next message:
//                         "wire_bytes N seconds S late L credited C turnaround T".
//   NQ480_STANDIN_MISUSE  a file that gets, as the process ends, each call the programs made
//                         against WinMM's documentation (see Misuse below), one a line; the
//                         stand-in's nq480StandInMisuses() gives the same lines at any time.
//   NQ480_STANDIN_FAULTS  faults, separated by commas:
//     silent                 the module answers nothing
//     reply-delay=MS         every reply leaves MS later
//     hold=MS | hold=never   the output holds each System Exclusive message MS before it lets
//                            go and sends it; "never" does not let go even when reset
//     reset-keeps            a reset does not hand back what the output holds: it lets go, and
//                            signals, when the hold ends; the output does not close before
//     fail=CALL              that call fails: midiInOpen, midiInPrepareHeader, midiInAddBuffer,
//                            midiInStart, midiOutPrepareHeader, midiInUnprepareHeader
//     add-waits-reset        a midiInAddBuffer from inside the input callback waits until the
//                            input is next reset (at most 2 s), as when the callback is
//                            preempted there while another thread closes the port
//     split-reply            each reply comes in two buffers, 3 bytes and 4
//     long-sysex             a 2000-byte System Exclusive message of another maker comes
//                            before every reply, longer than any input buffer
//     vanish-after=N         after N System Exclusive messages the device is unplugged: the
//                            input hears MIM_CLOSE, every later call on either handle fails
//                            with MMSYSERR_NODRIVER and no device is listed
//     others=N               N more devices of each kind are listed before the module's, which
//                            then has device ID N: "Other 1" to "Other N", each in use by
//                            another program (opening one fails with MMSYSERR_ALLOCATED)
//     unreadable=ID          the capabilities query of the input and the output device ID fails
//                            with MMSYSERR_NODRIVER, as with a broken driver; the device still
//                            opens if it would
//
// Every shipped module that imports winmm.dll loads this one instead, so it also gives what
// they import beside MIDI: timeSetEvent and timeKillEvent (Qt's core) on kernel32's timer
// queue, and PlaySoundW (the windows platform plugin), which plays nothing.
#define _WINMM_
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/Packets.h"
#include "link/ShortMessage.h"
#include "sim/ModuleOnPorts.h"
#include "sim/SimulatedModule.h"

namespace {

using nq480::SendClock;
using Clock = std::chrono::steady_clock;

// Set while the input's callback runs on this thread.
thread_local bool insideInputCallback = false;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct Faults {
    nq480::ModuleFaults module;
    std::optional<std::chrono::milliseconds> hold;  // each long message's hold
    bool holdNever = false;
    bool resetKeeps = false;
    std::vector<std::string> failing;
    bool addWaitsReset = false;
    bool splitReply = false;
    bool longSysEx = false;
    int vanishAfter = 0;
    UINT others = 0;
    std::optional<UINT> unreadable;

    bool Fails(const char* call) const {
        return std::find(failing.begin(), failing.end(), call) != failing.end();
    }
};

Faults ReadFaults() {
    Faults faults;
    faults.module.dinWire = true;
    std::stringstream list(Environment("NQ480_STANDIN_FAULTS"));
    std::string fault;
    while (std::getline(list, fault, ',')) {
        const auto equals = fault.find('=');
        const std::string name = fault.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : fault.substr(equals + 1);
        if (name == "silent") faults.module.silent = true;
        else if (name == "reply-delay") faults.module.replyDelay = std::chrono::milliseconds(std::stoi(value));
        else if (name == "hold" && value == "never") faults.holdNever = faults.resetKeeps = true;
        else if (name == "hold") faults.hold = std::chrono::milliseconds(std::stoi(value));
        else if (name == "reset-keeps") faults.resetKeeps = true;
        else if (name == "add-waits-reset") faults.addWaitsReset = true;
        else if (name == "fail") faults.failing.push_back(value);
        else if (name == "split-reply") faults.splitReply = true;
        else if (name == "long-sysex") faults.longSysEx = true;
        else if (name == "vanish-after") faults.vanishAfter = std::stoi(value);
        else if (name == "others") faults.others = static_cast<UINT>(std::stoul(value));
        else if (name == "unreadable") faults.unreadable = static_cast<UINT>(std::stoul(value));
    }
    return faults;
}

// One input and one output device and the module between them. Lives as long as the process:
// its threads must not be joined from a DLL's detach.
class Devices final : public nq480::MidiOutput {
public:
    Devices()
        : faults_(ReadFaults()),
          name_(NameFromEnvironment()),
          flashFile_(Environment("NQ480_STANDIN_FLASH")),
          module_(faults_.module),
          onPorts_(module_, *this, nullptr, nq480::ModuleOnPorts::Lateness::Credited) {
        if (!flashFile_.empty()) {
            std::ifstream in(flashFile_, std::ios::binary);
            nq480::Image flash;
            if (in.read(reinterpret_cast<char*>(flash.data()), flash.size())) module_.RestoreFlash(flash);
            module_.OnRestart([this](const nq480::Image& flash) { SaveFlash(flash); });
        }
        moduleInput_ = onPorts_.Handler();
        std::thread([this] { onPorts_.Run(); }).detach();
        std::thread([this] { ReleaseHeld(); }).detach();
    }

    const std::wstring& name() const { return name_; }
    bool Gone() const { return gone_; }
    const Faults& faults() const { return faults_; }

    // --- Output device.
    MMRESULT OpenOutput(HMIDIOUT* handle, DWORD_PTR callback, DWORD flags) {
        std::lock_guard lock(mutex_);
        if (gone_) return MMSYSERR_NODRIVER;
        if (outputOpen_) return MMSYSERR_ALLOCATED;
        outputOpen_ = true;
        outputEvent_ = (flags & CALLBACK_TYPEMASK) == CALLBACK_EVENT ? reinterpret_cast<HANDLE>(callback) : nullptr;
        *handle = OUTPUT;
        return MMSYSERR_NOERROR;
    }

    MMRESULT LongMessage(MIDIHDR* header) {
        std::unique_lock lock(mutex_);
        if (const MMRESULT gone = Usable(outputOpen_)) return gone;
        if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
        std::vector<uint8_t> bytes(header->lpData, header->lpData + header->dwBufferLength);
        header->dwFlags &= ~MHDR_DONE;
        const bool vanish = faults_.vanishAfter > 0 && ++longMessages_ >= faults_.vanishAfter;
        if (faults_.hold || faults_.holdNever) {
            header->dwFlags |= MHDR_INQUEUE;
            held_.push_back({header, std::move(bytes),
                             faults_.holdNever ? Clock::time_point::max() : Clock::now() + *faults_.hold});
            heldChanged_.notify_all();
            return MMSYSERR_NOERROR;
        }
        header->dwFlags |= MHDR_DONE;
        lock.unlock();
        Crossed(bytes.size(), Toward::Module, true);
        moduleInput_(bytes);
        Signal(outputEvent_);
        if (vanish) Vanish();
        return MMSYSERR_NOERROR;
    }

    MMRESULT ShortMessage(DWORD packed) {
        std::unique_lock lock(mutex_);
        if (const MMRESULT gone = Usable(outputOpen_)) return gone;
        lock.unlock();
        const nq480::UnpackedShortMessage message = nq480::UnpackShortMessage(packed);
        Crossed(message.length, Toward::Module, false);
        moduleInput_(message.View());
        return MMSYSERR_NOERROR;
    }

    // A reset hands back what the device holds, unless it never lets go.
    MMRESULT ResetOutput() {
        std::lock_guard lock(mutex_);
        if (const MMRESULT gone = Usable(outputOpen_)) return gone;
        if (faults_.resetKeeps) return MMSYSERR_NOERROR;
        for (const Held& held : held_) held.header->dwFlags = (held.header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        held_.clear();
        Signal(outputEvent_);
        return MMSYSERR_NOERROR;
    }

    MMRESULT CloseOutput() {
        std::lock_guard lock(mutex_);
        if (!held_.empty()) return MIDIERR_STILLPLAYING;
        if (!outputOpen_) return MMSYSERR_INVALHANDLE;
        outputOpen_ = false;
        return MMSYSERR_NOERROR;
    }

    // --- Input device.
    MMRESULT OpenInput(HMIDIIN* handle, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
        {
            std::lock_guard lock(mutex_);
            if (gone_) return MMSYSERR_NODRIVER;
            if (inputOpen_) return MMSYSERR_ALLOCATED;
            if ((flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
            inputOpen_ = true;
            // A new handle: what the last one was reset to is not this one's.
            resetSinceStart_ = false;
            callback_ = reinterpret_cast<void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(callback);
            instance_ = instance;
            *handle = INPUT;
        }
        Call(MIM_OPEN, 0, 0);
        return MMSYSERR_NOERROR;
    }

    MMRESULT AddBuffer(MIDIHDR* header) {
        std::unique_lock lock(mutex_);
        if (faults_.addWaitsReset && insideInputCallback) {
            const int resets = resets_;
            ++addsWaiting_;
            inputChanged_.wait_for(lock, std::chrono::seconds(2), [&] { return resets_ != resets; });
            --addsWaiting_;
            inputChanged_.notify_all();
        }
        if (const MMRESULT gone = Usable(inputOpen_)) return gone;
        if (faults_.Fails("midiInAddBuffer")) return MMSYSERR_NOMEM;
        if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
        if (resetSinceStart_) Misuse("a buffer queued after midiInReset: midiInClose fails while it is queued");
        header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
        header->dwBytesRecorded = 0;
        queued_.push_back(header);
        return MMSYSERR_NOERROR;
    }

    MMRESULT StartInput() {
        std::lock_guard lock(mutex_);
        if (const MMRESULT gone = Usable(inputOpen_)) return gone;
        if (faults_.Fails("midiInStart")) return MMSYSERR_ERROR;
        started_ = true;
        resetSinceStart_ = false;
        return MMSYSERR_NOERROR;
    }

    MMRESULT StopInput() {
        std::lock_guard lock(mutex_);
        if (const MMRESULT gone = Usable(inputOpen_)) return gone;
        started_ = false;
        return MMSYSERR_NOERROR;
    }

    // Every queued buffer comes back through the callback, empty; a buffer queued again after
    // that, which a reset does not stop, stays queued. An add that waited for this reset is
    // done before it returns.
    MMRESULT ResetInput() {
        std::deque<MIDIHDR*> returned;
        {
            std::lock_guard lock(mutex_);
            if (const MMRESULT gone = Usable(inputOpen_)) return gone;
            started_ = false;
            resetSinceStart_ = true;
            ++resets_;
            returned.swap(queued_);
        }
        inputChanged_.notify_all();
        for (MIDIHDR* header : returned) {
            header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
            Call(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), 0);
        }
        std::unique_lock lock(mutex_);
        inputChanged_.wait(lock, [&] { return addsWaiting_ == 0; });
        return MMSYSERR_NOERROR;
    }

    MMRESULT CloseInput() {
        {
            std::lock_guard lock(mutex_);
            if (const MMRESULT gone = Usable(inputOpen_)) return gone;
            if (!queued_.empty()) {
                Misuse("midiInClose with a buffer still queued: the input stays open, and calls back");
                return MIDIERR_STILLPLAYING;
            }
        }
        Call(MIM_CLOSE, 0, 0);
        std::lock_guard lock(mutex_);
        inputOpen_ = false;
        callback_ = nullptr;
        return MMSYSERR_NOERROR;
    }

    // The module's messages on their way in: called by the module's thread at the moment each
    // reaches the programmer.
    nq480::SendResult Send(std::span<const uint8_t> message, SendClock::time_point,
                           std::string&) override {
        if (message.empty()) return nq480::SendResult::Sent;
        Crossed(message.size(), Toward::Programs, false);
        if (message.front() != nq480::SYSEX_START) {
            Call(MIM_DATA, nq480::PackedShortMessage(message), 0);
            return nq480::SendResult::Sent;
        }
        if (faults_.longSysEx) {
            std::vector<uint8_t> noise(2000, 0x55);
            noise.front() = 0xF0;
            noise[1] = 0x7D;
            noise.back() = 0xF7;
            Deliver(noise);
        }
        if (faults_.splitReply && message.size() == 7) {
            Deliver(message.first(3));
            Deliver(message.subspan(3));
        } else {
            Deliver(message);
        }
        return nq480::SendResult::Sent;
    }

    void WriteReport() {
        if (const std::string file = Environment("NQ480_STANDIN_MISUSE"); !file.empty())
            std::ofstream(file, std::ios::app) << Misuses();
        const std::string file = Environment("NQ480_STANDIN_REPORT");
        if (file.empty()) return;
        const nq480::LatenessCredit::Totals lateness = onPorts_.LatenessTotals();
        std::lock_guard lock(wireMutex_);
        std::ofstream(file) << "wire_bytes " << wireBytes_ << " seconds " << Seconds(lastAt_ - firstAt_)
                            << " late " << Seconds(lateness.late) << " credited "
                            << Seconds(lateness.credited) << " turnaround " << Seconds(turnaround_) << "\n";
    }

    // What the programs did against WinMM's documentation, each kind once: the faults that the
    // stand-in cannot make fail at once, because on Windows they deadlock, leak or touch freed
    // memory later.
    void Misuse(const std::string& what) {
        std::lock_guard lock(misuseMutex_);
        if (misuses_.find(what + "\n") == std::string::npos) misuses_ += what + "\n";
    }
    std::string Misuses() {
        std::lock_guard lock(misuseMutex_);
        return misuses_;
    }

private:
    static inline const HMIDIOUT OUTPUT = reinterpret_cast<HMIDIOUT>(0x4E51);
    static inline const HMIDIIN INPUT = reinterpret_cast<HMIDIIN>(0x4E52);

    struct Held {
        MIDIHDR* header;
        std::vector<uint8_t> bytes;
        Clock::time_point until;
    };

    MMRESULT Usable(bool open) const {
        if (gone_) return MMSYSERR_NODRIVER;
        return open ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    }

    void Call(UINT message, DWORD_PTR first, DWORD_PTR second) {
        decltype(callback_) callback;
        DWORD_PTR instance;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
            instance = instance_;
        }
        // Never under the lock: a callback may call in against the documentation.
        if (!callback) return;
        const bool outer = insideInputCallback;
        insideInputCallback = true;
        callback(INPUT, message, instance, first, second);
        insideInputCallback = outer;
    }

    // The event is the program's: it must stay open while the output may still signal it.
    void Signal(HANDLE event) {
        if (event && !SetEvent(event)) Misuse("the output's event was closed while the output could still signal it");
    }

    // Writes bytes into queued buffers in turn, each handed back once full or at the
    // message's end; what finds no buffer is lost, as with a driver.
    void Deliver(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            MIDIHDR* header = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (gone_ || !started_ || queued_.empty()) return;
                header = queued_.front();
                queued_.pop_front();
            }
            const size_t count = std::min<size_t>(bytes.size(), header->dwBufferLength);
            std::memcpy(header->lpData, bytes.data(), count);
            header->dwBytesRecorded = static_cast<DWORD>(count);
            header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
            bytes = bytes.subspan(count);
            Call(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), 0);
        }
    }

    // Lets go of held messages when their time comes, and sends them on then.
    void ReleaseHeld() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (held_.empty()) {
                heldChanged_.wait(lock);
                continue;
            }
            const Clock::time_point until = held_.front().until;
            if (Clock::now() < until) {
                if (until == Clock::time_point::max()) heldChanged_.wait(lock);
                else heldChanged_.wait_until(lock, until);
                continue;
            }
            Held held = std::move(held_.front());
            held_.pop_front();
            held.header->dwFlags = (held.header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
            const HANDLE event = outputEvent_;
            lock.unlock();
            Crossed(held.bytes.size(), Toward::Module, true);
            moduleInput_(held.bytes);
            Signal(event);
            lock.lock();
        }
    }

    enum class Toward { Module, Programs };

    // Counts bytes on the wire; a System Exclusive message to the module may start the clock.
    // The programs' turnaround runs from a message to them to their next one.
    void Crossed(size_t bytes, Toward toward, bool startsClock) {
        std::lock_guard lock(wireMutex_);
        const Clock::time_point now = Clock::now();
        if (startsClock && wireBytes_ == 0) firstAt_ = now;
        if (wireBytes_ > 0 || startsClock) wireBytes_ += bytes;
        lastAt_ = now;
        if (toward == Toward::Programs) {
            answeredFrom_ = now;
        } else if (answeredFrom_) {
            turnaround_ += now - *answeredFrom_;
            answeredFrom_.reset();
        }
    }

    static double Seconds(Clock::duration duration) {
        return std::chrono::duration<double>(duration).count();
    }

    void Vanish() {
        {
            std::lock_guard lock(mutex_);
            gone_ = true;
        }
        Call(MIM_CLOSE, 0, 0);
    }

    void SaveFlash(const nq480::Image& flash) {
        const std::string partial = flashFile_ + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(flash.data()), flash.size());
        }
        MoveFileExA(partial.c_str(), flashFile_.c_str(), MOVEFILE_REPLACE_EXISTING);
    }

    // Read as UTF-16: the narrow environment is in the ANSI code page, which may not hold it.
    static std::wstring NameFromEnvironment() {
        std::wstring name(256, L'\0');
        const DWORD length = GetEnvironmentVariableW(L"NQ480_STANDIN_NAME", name.data(),
                                                     static_cast<DWORD>(name.size()));
        if (length == 0 || length >= name.size()) return L"NQ480 stand-in";
        name.resize(length);
        return name;
    }

    const Faults faults_;
    const std::wstring name_;
    const std::string flashFile_;
    nq480::SimulatedModule module_;
    nq480::ModuleOnPorts onPorts_;
    nq480::MidiMessageHandler moduleInput_;

    std::mutex mutex_;
    bool gone_ = false;
    bool outputOpen_ = false;
    HANDLE outputEvent_ = nullptr;
    std::deque<Held> held_;
    std::condition_variable heldChanged_;
    int longMessages_ = 0;
    bool inputOpen_ = false;
    bool started_ = false;
    bool resetSinceStart_ = false;
    int resets_ = 0;
    int addsWaiting_ = 0;  // adds from inside the callback, held until the next reset
    std::condition_variable inputChanged_;
    void(CALLBACK* callback_)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) = nullptr;
    DWORD_PTR instance_ = 0;
    std::deque<MIDIHDR*> queued_;

    std::mutex misuseMutex_;
    std::string misuses_;

    std::mutex wireMutex_;
    size_t wireBytes_ = 0;
    Clock::time_point firstAt_{};
    Clock::time_point lastAt_{};
    std::optional<Clock::time_point> answeredFrom_;  // the latest message to the programs
    Clock::duration turnaround_{0};
};

std::atomic<Devices*> created{nullptr};

Devices& TheDevices() {
    static Devices* devices = created = new Devices;
    return *devices;
}

// No multimedia function may be called from inside the input's callback: on Windows that can
// deadlock.
void Entered(const char* call) {
    if (insideInputCallback) TheDevices().Misuse(std::string(call) + " called from inside the input callback");
}

MMRESULT Prepare(MIDIHDR* header, const char* call) {
    Entered(call);
    if (TheDevices().Gone()) return MMSYSERR_NODRIVER;
    if (TheDevices().faults().Fails(call)) return MMSYSERR_NOMEM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(MIDIHDR* header, const char* call) {
    Entered(call);
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    if (TheDevices().faults().Fails(call)) return MMSYSERR_ERROR;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// The module's devices come after the others.
UINT ModuleId() { return TheDevices().faults().others; }
UINT DeviceCount() { return TheDevices().Gone() ? 0 : ModuleId() + 1; }

// Whether device `id` can be opened at all: the others are in use.
MMRESULT Openable(UINT id) {
    if (id >= DeviceCount()) return MMSYSERR_BADDEVICEID;
    return id == ModuleId() ? MMSYSERR_NOERROR : MMSYSERR_ALLOCATED;
}

std::wstring DeviceName(UINT id) {
    return id == ModuleId() ? TheDevices().name() : L"Other " + std::to_wstring(id + 1);
}

std::string Ansi(const std::wstring& text) {
    std::string ansi(text.size() * 2 + 1, '\0');
    const int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, ansi.data(),
                                           static_cast<int>(ansi.size()), nullptr, nullptr);
    ansi.resize(static_cast<size_t>(std::max(length - 1, 0)));
    return ansi;
}

template <class Caps>
MMRESULT NameInto(Caps* caps, UINT size, UINT id) {
    if (id >= DeviceCount()) return MMSYSERR_BADDEVICEID;
    if (id == TheDevices().faults().unreadable) return MMSYSERR_NODRIVER;
    if (size < sizeof(Caps)) return MMSYSERR_INVALPARAM;
    *caps = Caps{};
    caps->wMid = 0xFFFF;  // no registered maker
    caps->vDriverVersion = 0x0100;
    if constexpr (sizeof(caps->szPname[0]) == sizeof(wchar_t)) {
        wcsncpy(caps->szPname, DeviceName(id).c_str(), MAXPNAMELEN - 1);
    } else {
        strncpy(caps->szPname, Ansi(DeviceName(id)).c_str(), MAXPNAMELEN - 1);
    }
    return MMSYSERR_NOERROR;
}

const wchar_t* ErrorText(MMRESULT result) {
    switch (result) {
        case MMSYSERR_NOERROR: return L"The specified command was carried out.";
        case MMSYSERR_INVALHANDLE: return L"An invalid handle was passed to a system function.";
        case MMSYSERR_NODRIVER: return L"There is no driver installed on your system.";
        case MMSYSERR_NOMEM: return L"The system is out of memory or resources.";
        case MIDIERR_UNPREPARED: return L"The header was not prepared.";
        case MIDIERR_STILLPLAYING: return L"The MIDI device is still playing.";
        default: return L"An undefined external error has occurred.";
    }
}

}  // namespace

extern "C" {

UINT WINAPI midiInGetNumDevs() {
    Entered("midiInGetNumDevs");
    return DeviceCount();
}
UINT WINAPI midiOutGetNumDevs() {
    Entered("midiOutGetNumDevs");
    return DeviceCount();
}
MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR id, LPMIDIINCAPSA caps, UINT size) {
    Entered("midiInGetDevCapsA");
    return NameInto(caps, size, static_cast<UINT>(id));
}
MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR id, LPMIDIINCAPSW caps, UINT size) {
    Entered("midiInGetDevCapsW");
    return NameInto(caps, size, static_cast<UINT>(id));
}
MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR id, LPMIDIOUTCAPSA caps, UINT size) {
    Entered("midiOutGetDevCapsA");
    return NameInto(caps, size, static_cast<UINT>(id));
}
MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR id, LPMIDIOUTCAPSW caps, UINT size) {
    Entered("midiOutGetDevCapsW");
    return NameInto(caps, size, static_cast<UINT>(id));
}

MMRESULT WINAPI midiOutGetErrorTextW(MMRESULT result, LPWSTR text, UINT size) {
    Entered("midiOutGetErrorTextW");
    if (!text || size == 0) return MMSYSERR_INVALPARAM;
    wcsncpy(text, ErrorText(result), size - 1);
    text[size - 1] = L'\0';
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI midiOutGetErrorTextA(MMRESULT result, LPSTR text, UINT size) {
    Entered("midiOutGetErrorTextA");
    if (!text || size == 0) return MMSYSERR_INVALPARAM;
    WideCharToMultiByte(CP_ACP, 0, ErrorText(result), -1, text, static_cast<int>(size), nullptr, nullptr);
    text[size - 1] = '\0';
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT id, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
    Entered("midiOutOpen");
    if (const MMRESULT refused = Openable(id)) return refused;
    return TheDevices().OpenOutput(handle, callback, flags);
}
MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT, LPMIDIHDR header, UINT) { return Prepare(header, "midiOutPrepareHeader"); }
MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT, LPMIDIHDR header, UINT) { return Unprepare(header, "midiOutUnprepareHeader"); }
MMRESULT WINAPI midiOutLongMsg(HMIDIOUT, LPMIDIHDR header, UINT) {
    Entered("midiOutLongMsg");
    return TheDevices().LongMessage(header);
}
MMRESULT WINAPI midiOutShortMsg(HMIDIOUT, DWORD message) {
    Entered("midiOutShortMsg");
    return TheDevices().ShortMessage(message);
}
MMRESULT WINAPI midiOutReset(HMIDIOUT) {
    Entered("midiOutReset");
    return TheDevices().ResetOutput();
}
MMRESULT WINAPI midiOutClose(HMIDIOUT) {
    Entered("midiOutClose");
    return TheDevices().CloseOutput();
}

MMRESULT WINAPI midiInOpen(LPHMIDIIN handle, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    Entered("midiInOpen");
    if (const MMRESULT refused = Openable(id)) return refused;
    if (TheDevices().faults().Fails("midiInOpen")) return MMSYSERR_ALLOCATED;
    return TheDevices().OpenInput(handle, callback, instance, flags);
}
MMRESULT WINAPI midiInPrepareHeader(HMIDIIN, LPMIDIHDR header, UINT) { return Prepare(header, "midiInPrepareHeader"); }
MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN, LPMIDIHDR header, UINT) { return Unprepare(header, "midiInUnprepareHeader"); }
MMRESULT WINAPI midiInAddBuffer(HMIDIIN, LPMIDIHDR header, UINT) {
    Entered("midiInAddBuffer");
    return TheDevices().AddBuffer(header);
}
MMRESULT WINAPI midiInStart(HMIDIIN) {
    Entered("midiInStart");
    return TheDevices().StartInput();
}
MMRESULT WINAPI midiInStop(HMIDIIN) {
    Entered("midiInStop");
    return TheDevices().StopInput();
}
MMRESULT WINAPI midiInReset(HMIDIIN) {
    Entered("midiInReset");
    return TheDevices().ResetInput();
}
MMRESULT WINAPI midiInClose(HMIDIIN) {
    Entered("midiInClose");
    return TheDevices().CloseInput();
}

// The stand-in's own: the misuses so far, one a line, for a test in the same process.
const char* WINAPI nq480StandInMisuses() {
    static std::string misuses;
    misuses = TheDevices().Misuses();
    return misuses.c_str();
}

// --- What Qt imports beside MIDI.

namespace {
struct Timer {
    LPTIMECALLBACK callback;
    DWORD_PTR user;
    UINT id;
    HANDLE queued;
};
std::mutex timersMutex;
std::map<UINT, Timer*> timers;
UINT nextTimer = 1;

void CALLBACK TimerFired(PVOID parameter, BOOLEAN) {
    auto* timer = static_cast<Timer*>(parameter);
    timer->callback(timer->id, 0, timer->user, 0, 0);
}
}  // namespace

MMRESULT WINAPI timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    if (!callback || (flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE))) return 0;
    auto* timer = new Timer{callback, user, 0, nullptr};
    std::lock_guard lock(timersMutex);
    timer->id = nextTimer++;
    const DWORD period = (flags & TIME_PERIODIC) ? std::max<UINT>(delay, 1) : 0;
    if (!CreateTimerQueueTimer(&timer->queued, nullptr, &TimerFired, timer, delay, period,
                               WT_EXECUTEDEFAULT)) {
        delete timer;
        return 0;
    }
    timers[timer->id] = timer;
    return timer->id;
}

MMRESULT WINAPI timeKillEvent(UINT id) {
    Timer* timer = nullptr;
    {
        std::lock_guard lock(timersMutex);
        const auto found = timers.find(id);
        if (found == timers.end()) return MMSYSERR_INVALPARAM;
        timer = found->second;
        timers.erase(found);
    }
    // Waits for a callback that is running, so the timer is freed after it.
    DeleteTimerQueueTimer(nullptr, timer->queued, INVALID_HANDLE_VALUE);
    delete timer;
    return MMSYSERR_NOERROR;
}

WINBOOL WINAPI PlaySoundW(LPCWSTR, HMODULE, DWORD) { return FALSE; }

WINBOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH && created) created.load()->WriteReport();
    return TRUE;
}

}  // extern "C"
