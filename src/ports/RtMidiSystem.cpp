#include "ports/RtMidiSystem.h"

#include <RtMidi.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "link/JoinedSysEx.h"
#include "ports/DeviceListing.h"

#if defined(NQ480_QUIET_JACK)
#include <jack/jack.h>

#include "ports/RtMidiJackClient.h"
#endif
#if defined(NQ480_QUIET_ALSA)
#include <alsa/asoundlib.h>
#endif

namespace nq480 {
namespace {

#if defined(NQ480_QUIET_JACK)
void IgnoreJackText(const char*) {}
#endif
#if defined(NQ480_QUIET_ALSA)
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
#endif

// libjack and libasound print to stderr when their server or sequencer is missing, which is
// the normal case while the APIs are tried in turn. This program reports through its own lines.
void QuietMidiLayers() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(NQ480_QUIET_JACK)
        jack_set_error_function(IgnoreJackText);
        jack_set_info_function(IgnoreJackText);
#endif
#if defined(NQ480_QUIET_ALSA)
        snd_lib_error_set_handler(IgnoreAlsaError);
#endif
    });
}

struct RtMidiReport {
    RtMidiError::Type type;
    std::string text;
};

// Takes RtMidi's reports for one RtMidi object in place of its default of printing them. A
// report during an operation means the operation did not do its job.
class ErrorCollector {
public:
    static void Callback(RtMidiError::Type type, const std::string& text, void* self) {
        if (type == RtMidiError::DEBUG_WARNING) return;
        auto* collector = static_cast<ErrorCollector*>(self);
        const std::lock_guard lock(collector->mutex_);
        if (!collector->report_) collector->report_ = RtMidiReport{type, text};
    }
    void Attach(RtMidi& rtmidi) { rtmidi.setErrorCallback(&Callback, this); }
    // The first report since the last call, if any.
    std::optional<RtMidiReport> Take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(report_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<RtMidiReport> report_;
};

// Runs one RtMidi call: what it threw or reported, nothing when it did its job.
template <class Call>
std::optional<RtMidiReport> Failure(ErrorCollector& errors, Call call) {
    errors.Take();
    try {
        call();
    } catch (const RtMidiError& failure) {
        return RtMidiReport{failure.getType(), failure.getMessage()};
    }
    return errors.Take();
}

std::string Trimmed(std::string text) {
    const auto isSpace = [](unsigned char ch) { return std::isspace(ch) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), isSpace));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), isSpace).base(), text.end());
    return text;
}

#if defined(NQ480_QUIET_JACK)
// RtMidi says "JACK server not running?" whenever its JACK client does not open, also when a
// server that runs refused it. Asking once more, with the status libjack reports, tells which.
// Nothing when the server is not there after all, or takes the client now.
std::optional<std::string> JackRefusal(const std::string& clientName) {
    jack_status_t status{};
    if (jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status)) {
        jack_client_close(client);
        return std::nullopt;
    }
    if (status & JackServerFailed) return std::nullopt;
    if (status & JackVersionError)
        return "the JACK server speaks another version of the JACK protocol than this program";
    if (status & JackShmFailure) return "JACK's shared memory cannot be reached";
    if (status & JackServerError)
        return "the JACK server is running but refused a new client (it may have all the clients "
               "it can take)";
    return "the JACK server is running but refused a new client (status " +
           std::to_string(status) + ")";
}
#endif

// Constructs an RtMidiIn or RtMidiOut for `api`. RtMidi complains about a system it cannot
// reach on std::cerr inside its constructor, before any error callback can be set, and goes on
// with a dead object (JACK without a server); so the constructor runs with std::cerr captured
// and anything it said counts as failure. Nothing else in these programs writes to std::cerr.
template <class Port>
std::unique_ptr<Port> Construct(RtMidi::Api api, const std::string& clientName, std::string& error) {
    QuietMidiLayers();
    // std::cerr is the process's: sessions that open ports on threads of their own capture it
    // one at a time, or one would put back what another captured.
    static std::mutex capturing;
    const std::lock_guard lock(capturing);
    std::ostringstream said;
    std::streambuf* const previous = std::cerr.rdbuf(said.rdbuf());
    std::unique_ptr<Port> port;
    std::string thrown;
    try {
        port = std::make_unique<Port>(api, clientName);
    } catch (const RtMidiError& failure) {
        thrown = failure.getMessage();  // RtMidi printed the same text before throwing it
    }
    // Still captured: a dead object may complain again.
    if (!said.str().empty()) port.reset();
    std::cerr.rdbuf(previous);
    if (!port) error = thrown.empty() ? Trimmed(said.str()) : thrown;
#if defined(NQ480_QUIET_JACK)
    if (!port && api == RtMidi::UNIX_JACK) error = JackRefusal(clientName).value_or(error);
#endif
    return port;
}

#if defined(NQ480_QUIET_JACK)
// Stops the process cycles of a JACK output's client: when jack_deactivate returns, no cycle
// runs and none will.
void StopCycles(RtMidiOut& rtmidi) {
    if (jack_client_t* client = JackClientOf(rtmidi)) jack_deactivate(client);
}
#else
void StopCycles(RtMidiOut&) {}
#endif

// RtMidi's JACK output frees its ring buffer before it closes its client, whose process cycle
// may still be reading that buffer (a cycle that began before the port closed): destroying an
// output object that has held a port while its client runs can crash the program. So such an
// object lives as long as the system and its ports do: when its port closes it goes on this
// shelf, and the next listing or port of its kind takes it from there. At the end its client's
// cycles are stopped before it is destroyed. Closing a port alone is safe: the ring buffer stays,
// and JACK hands a cycle that still uses a port just closed a spare buffer.
struct OutputShelf {
    ErrorCollector errors;  // hears the shelved objects, which run no operation; outlives them
    std::vector<std::unique_ptr<RtMidiOut>> closed;
    // Every object that has held a port, on the shelf or not: none of them is destroyed before
    // the shelf.
    std::set<const RtMidiOut*> heldPort;

    void Put(std::unique_ptr<RtMidiOut> rtmidi) {
        errors.Attach(*rtmidi);
        closed.push_back(std::move(rtmidi));
    }
    ~OutputShelf() {
        for (auto& rtmidi : closed) StopCycles(*rtmidi);
    }
};

class RtOutputPort final : public MidiOutput {
public:
    RtOutputPort(std::unique_ptr<RtMidiOut> rtmidi, std::shared_ptr<const void> openMark,
                 std::shared_ptr<OutputShelf> shelf)
        : openMark_(std::move(openMark)), shelf_(std::move(shelf)), rtmidi_(std::move(rtmidi)) {
        shelf_->heldPort.insert(rtmidi_.get());
        errors_.Attach(*rtmidi_);
    }
    ~RtOutputPort() override {
        Failure(errors_, [&] { rtmidi_->closePort(); });
        shelf_->Put(std::move(rtmidi_));
    }
    ErrorCollector& Errors() { return errors_; }
    RtMidiOut& Rtmidi() { return *rtmidi_; }

    SendResult Send(std::span<const uint8_t> message, SendClock::time_point, std::string& error) override {
        auto failure =
            Failure(errors_, [&] { rtmidi_->sendMessage(message.data(), message.size()); });
        if (!failure) return SendResult::Sent;
        // RtMidi could not make room for the message, or refused it, before anything reached
        // the port.
        if (failure->type == RtMidiError::MEMORY_ERROR ||
            failure->type == RtMidiError::INVALID_PARAMETER) {
            return SendResult::HeaderNotPrepared;
        }
        error = std::move(failure->text);
        return SendResult::Refused;
    }

private:
    std::shared_ptr<const void> openMark_;  // tells the system that a port of this kind is open
    std::shared_ptr<OutputShelf> shelf_;
    ErrorCollector errors_;  // outlives rtmidi_, which reports to it
    std::unique_ptr<RtMidiOut> rtmidi_;
};

class RtInputPort final : public MidiInput {
public:
    RtInputPort(std::unique_ptr<RtMidiIn> rtmidi, std::shared_ptr<const void> openMark,
                MidiMessageHandler handler)
        : openMark_(std::move(openMark)), handler_(std::move(handler)), rtmidi_(std::move(rtmidi)) {
        errors_.Attach(*rtmidi_);
    }
    // RtMidi gathers System Exclusive input only once asked to and hands it to no one until it
    // has a callback. Its delivery has no step of its own: the open started it, so a failure
    // to start is a failure to open.
    InputSetUp Start() override {
        // System Exclusive carries every reply; timing clock and active sensing carry nothing
        // the link wants.
        if (Failure(errors_, [&] { rtmidi_->ignoreTypes(false, true, true); }))
            return InputSetUp::HeaderNotPrepared;
        if (Failure(errors_, [&] { rtmidi_->setCallback(&OnMessage, this); }))
            return InputSetUp::BufferNotAdded;
        return InputSetUp::Ready;
    }
    // RtMidi's destructor closes the port and stops its thread before the handler goes.
    ~RtInputPort() override = default;
    ErrorCollector& Errors() { return errors_; }
    RtMidiIn& Rtmidi() { return *rtmidi_; }

private:
    static void OnMessage(double, std::vector<unsigned char>* message, void* self) {
        if (message == nullptr || message->empty()) return;
        // Nothing may be thrown into RtMidi's thread.
        try {
            // A fragment that a sender broke off must not take the next message down with it.
            ForEachSentMessage(*message, static_cast<RtInputPort*>(self)->handler_);
        } catch (...) {
        }
    }

    std::shared_ptr<const void> openMark_;  // tells the system that a port of this kind is open
    MidiMessageHandler handler_;
    ErrorCollector errors_;
    std::unique_ptr<RtMidiIn> rtmidi_;
};

// Runs `open` on a new port's RtMidi object: the port when RtMidi had nothing to say, else null.
template <class Port, class Open>
std::unique_ptr<Port> Opened(std::unique_ptr<Port> port, Open open) {
    if (!port || Failure(port->Errors(), [&] { open(port->Rtmidi()); })) return nullptr;
    return port;
}

// The name this program gives its own ports; other programs' ports are listed and opened.
constexpr const char* OWN_INPUT_PORT = "input";
constexpr const char* OWN_OUTPUT_PORT = "output";

}  // namespace

// What the system holds for one kind of device (RtMidiIn: inputs, RtMidiOut: outputs).
template <class Rt>
struct DeviceKind {
    DeviceListing listing;
    // An object that holds no port: it lists the devices, and the next port of this kind opens
    // through it rather than through a new one. Under JACK every RtMidi object is a client that
    // the server wakes each period and every patchbay shows, and making one is the dearest step
    // of reaching the module.
    std::unique_ptr<Rt> idle;
    // Every open port of this kind holds a copy: a port is open while there is more than one.
    std::shared_ptr<const void> openMark = std::make_shared<char>();

    bool PortOpen() const { return openMark.use_count() > 1; }
};

struct RtMidiSystem::Impl {
    RtMidi::Api api;
    std::string clientName;
    ErrorCollector listerErrors;  // outlives the idle objects, which report to it
    DeviceKind<RtMidiIn> inputs;
    DeviceKind<RtMidiOut> outputs;
    std::shared_ptr<OutputShelf> outputShelf = std::make_shared<OutputShelf>();

    // A port belongs to this program when its client carries our client name; JACK appends
    // "-01", "-02" ... when the name is taken, ALSA adds " 128:0" after the port.
    bool IsOwnPort(const std::string& name) const {
        if (name.rfind(clientName, 0) != 0) return false;
        const std::string rest = name.substr(clientName.size());
        return rest.empty() || rest[0] == ':' || rest[0] == '-';
    }

    DeviceList Devices(RtMidi& lister) {
        DeviceList devices;
        try {
            const unsigned count = lister.getPortCount();
            for (unsigned index = 0; index < count; ++index) {
                std::string name = lister.getPortName(index);
                if (!name.empty() && !IsOwnPort(name)) devices.push_back({index, std::move(name)});
            }
        } catch (const RtMidiError&) {
            // A list that cannot be read has no devices to offer.
        }
        listerErrors.Take();
        return devices;
    }

    // The RtMidi index `device` has now.
    std::optional<unsigned> IndexNowIn(RtMidi& rtmidi, const ListedDevice& device) {
        const auto nameAt = [&](unsigned index) -> std::optional<std::string> {
            try {
                return rtmidi.getPortName(index);
            } catch (const RtMidiError&) {
                return std::nullopt;  // looked for by name
            }
        };
        return IndexNow(device, nameAt, [&] { return Devices(rtmidi); });
    }

    // An object of the kind, free to list or to open a port: a shelved one, the idle one, else
    // a new one.
    template <class Rt>
    std::unique_ptr<Rt> Take(DeviceKind<Rt>& kind) {
        std::unique_ptr<Rt> rtmidi;
        if constexpr (std::is_same_v<Rt, RtMidiOut>) {
            if (!outputShelf->closed.empty()) {
                rtmidi = std::move(outputShelf->closed.back());
                outputShelf->closed.pop_back();
            }
        }
        if (!rtmidi) rtmidi = std::move(kind.idle);
        if (!rtmidi) {
            std::string reason;
            rtmidi = Construct<Rt>(api, clientName, reason);
        }
        if (rtmidi) listerErrors.Attach(*rtmidi);
        return rtmidi;
    }

    // Keeps `rtmidi` for the next listing or port of its kind, unless a port of that kind is
    // open: no object stays idle beside the ports in use. An output object that has held a port
    // goes back on the shelf.
    template <class Rt>
    void GiveBack(DeviceKind<Rt>& kind, std::unique_ptr<Rt> rtmidi) {
        if constexpr (std::is_same_v<Rt, RtMidiOut>) {
            if (rtmidi && outputShelf->heldPort.count(rtmidi.get()) > 0) {
                outputShelf->Put(std::move(rtmidi));
                return;
            }
        }
        if (!kind.PortOpen()) kind.idle = std::move(rtmidi);
    }

    // Lists the devices of the kind through an object that is free to.
    template <class Rt>
    DeviceLister Lister(DeviceKind<Rt>& kind) {
        return [this, &kind] {
            auto lister = Take(kind);
            DeviceList devices = lister ? Devices(*lister) : DeviceList{};
            GiveBack(kind, std::move(lister));
            return devices;
        };
    }
    template <class Rt>
    int Count(DeviceKind<Rt>& kind) {
        return kind.listing.Count(Lister(kind));
    }
    template <class Rt>
    std::optional<std::string> Name(DeviceKind<Rt>& kind, int number) {
        const auto device = kind.listing.At(Lister(kind), number);
        return device ? device->name : std::nullopt;
    }

    // An object to open the device listed as `number` through, and the RtMidi index the
    // device has now; nothing when it is not listed or gone.
    template <class Rt>
    std::optional<std::pair<std::unique_ptr<Rt>, unsigned>> ToOpen(DeviceKind<Rt>& kind,
                                                                    int number) {
        const auto device = kind.listing.At(Lister(kind), number);
        if (!device) return std::nullopt;
        auto rtmidi = Take(kind);
        if (!rtmidi) return std::nullopt;
        const auto index = IndexNowIn(*rtmidi, *device);
        if (!index) {
            GiveBack(kind, std::move(rtmidi));
            return std::nullopt;
        }
        return std::pair(std::move(rtmidi), *index);
    }

    // A port around `rtmidi`, which holds no port yet; null for none.
    std::unique_ptr<RtOutputPort> OutputPort(std::unique_ptr<RtMidiOut> rtmidi) {
        if (!rtmidi) return nullptr;
        return std::make_unique<RtOutputPort>(std::move(rtmidi), outputs.openMark, outputShelf);
    }
    std::unique_ptr<RtInputPort> InputPort(std::unique_ptr<RtMidiIn> rtmidi,
                                           MidiMessageHandler handler) {
        if (!rtmidi) return nullptr;
        return std::make_unique<RtInputPort>(std::move(rtmidi), inputs.openMark,
                                             std::move(handler));
    }
};

RtMidiSystem::RtMidiSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RtMidiSystem::~RtMidiSystem() = default;

std::vector<std::string> RtMidiSystem::CompiledApis() {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    std::vector<std::string> names;
    for (const RtMidi::Api api : apis)
        if (api != RtMidi::RTMIDI_DUMMY) names.push_back(RtMidi::getApiName(api));
    return names;
}

std::unique_ptr<RtMidiSystem> RtMidiSystem::Open(const std::string& api,
                                                 const std::string& clientName,
                                                 std::string& error) {
    const std::vector<std::string> compiled = CompiledApis();
    std::vector<std::string> candidates = compiled;
    if (!api.empty()) {
        if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) {
            error = "MIDI system \"" + api + "\" is not available here; choose one of:";
            for (const std::string& name : compiled) error += " " + name;
            return nullptr;
        }
        candidates = {api};
    }
    std::string reasons;
    for (const std::string& name : candidates) {
        auto impl = std::make_unique<Impl>();
        impl->api = RtMidi::getCompiledApiByName(name);
        impl->clientName = clientName;
        // A system works when it takes a client, which then lists the inputs and becomes the
        // first input port. Every front end lists both kinds, and under JACK the output object
        // made right after it costs less time than one made after the first listing.
        std::string reason;
        impl->inputs.idle = Construct<RtMidiIn>(impl->api, clientName, reason);
        if (impl->inputs.idle) {
            impl->listerErrors.Attach(*impl->inputs.idle);
            impl->outputs.idle = impl->Take(impl->outputs);
            return std::unique_ptr<RtMidiSystem>(new RtMidiSystem(std::move(impl)));
        }
        reasons += (reasons.empty() ? "" : "; ") + name + ": " + reason;
    }
    error = "no MIDI system works here (" + reasons + ")";
    return nullptr;
}

std::string RtMidiSystem::ApiName() const { return RtMidi::getApiName(impl_->api); }

int RtMidiSystem::InputCount() { return impl_->Count(impl_->inputs); }

int RtMidiSystem::OutputCount() { return impl_->Count(impl_->outputs); }

std::optional<std::string> RtMidiSystem::InputName(int number) {
    return impl_->Name(impl_->inputs, number);
}

std::optional<std::string> RtMidiSystem::OutputName(int number) {
    return impl_->Name(impl_->outputs, number);
}

void RtMidiSystem::Relist(PortKind kind) {
    if (kind == PortKind::Input) impl_->inputs.listing.Relist();
    else impl_->outputs.listing.Relist();
}

std::unique_ptr<MidiOutput> RtMidiSystem::OpenOutput(int number) {
    auto found = impl_->ToOpen(impl_->outputs, number);
    if (!found) return nullptr;
    return Opened(impl_->OutputPort(std::move(found->first)),
                  [&](RtMidiOut& port) { port.openPort(found->second, OWN_OUTPUT_PORT); });
}

std::unique_ptr<MidiInput> RtMidiSystem::OpenInput(int number, MidiMessageHandler handler) {
    auto found = impl_->ToOpen(impl_->inputs, number);
    if (!found) return nullptr;
    return Opened(impl_->InputPort(std::move(found->first), std::move(handler)),
                  [&](RtMidiIn& port) { port.openPort(found->second, OWN_INPUT_PORT); });
}

std::unique_ptr<MidiOutput> RtMidiSystem::OpenVirtualOutput(const std::string& portName) {
    return Opened(impl_->OutputPort(impl_->Take(impl_->outputs)),
                  [&](RtMidiOut& port) { port.openVirtualPort(portName); });
}

std::unique_ptr<MidiInput> RtMidiSystem::OpenVirtualInput(const std::string& portName,
                                                          MidiMessageHandler handler) {
    auto input = Opened(impl_->InputPort(impl_->Take(impl_->inputs), std::move(handler)),
                        [&](RtMidiIn& port) { port.openVirtualPort(portName); });
    if (input && input->Start() != InputSetUp::Ready) return nullptr;
    return input;
}

std::unique_ptr<PortSystem> OpenPortSystem(const std::string& api, const std::string& clientName,
                                           std::string& error) {
    return RtMidiSystem::Open(api, clientName, error);
}

std::vector<std::string> PortSystemApis() { return RtMidiSystem::CompiledApis(); }

}  // namespace nq480
