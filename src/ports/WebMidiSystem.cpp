#include "ports/WebMidiSystem.h"

#include <emscripten.h>

#include <cstdlib>
#include <map>

namespace nq480::web {
namespace {

// The bridge speaks of ports by kind: 0 input, 1 output.
int KindIndex(PortKind kind) { return kind == PortKind::Input ? 0 : 1; }

// clang-format off
EM_JS(int, bridge_count, (int kind), { return Module.midiBridge.count(kind); });
EM_JS(char*, bridge_name, (int kind, int number), {
    const name = Module.midiBridge.name(kind, number);
    return name === null ? 0 : allocateUTF8(name);
});
EM_JS(void, bridge_relist, (int kind), { Module.midiBridge.relist(kind); });
// Opening gives a handle (0 when the port is gone or does not open).
EM_JS(int, bridge_open, (int kind, int number), { return Module.midiBridge.open(kind, number); });
EM_JS(void, bridge_close, (int handle), { Module.midiBridge.close(handle); });
// Null when the port took the message, else the browser's reason.
EM_JS(char*, bridge_send, (int handle, const uint8_t* bytes, int length), {
    const reason = Module.midiBridge.send(handle, HEAPU8.slice(bytes, bytes + length));
    return reason === null ? 0 : allocateUTF8(reason);
});
// clang-format on

std::optional<std::string> TakeString(char* text) {
    if (!text) return std::nullopt;
    std::string taken(text);
    std::free(text);
    return taken;
}

// The handlers of the open inputs, by the bridge's handle.
std::map<int, MidiMessageHandler>& Handlers() {
    static std::map<int, MidiMessageHandler> handlers;
    return handlers;
}

class WebOutput final : public MidiOutput {
public:
    explicit WebOutput(int handle) : handle_(handle) {}
    ~WebOutput() override { bridge_close(handle_); }
    SendResult Send(std::span<const uint8_t> message, SendClock::time_point, std::string& error) override {
        auto reason =
            TakeString(bridge_send(handle_, message.data(), static_cast<int>(message.size())));
        if (!reason) return SendResult::Sent;
        error = std::move(*reason);
        return SendResult::Refused;
    }

private:
    int handle_;
};

class WebInput final : public MidiInput {
public:
    WebInput(int handle, MidiMessageHandler handler) : handle_(handle) {
        Handlers()[handle] = std::move(handler);
    }
    ~WebInput() override {
        bridge_close(handle_);
        Handlers().erase(handle_);
    }

private:
    int handle_;
};

}  // namespace

int WebMidiSystem::InputCount() { return bridge_count(KindIndex(PortKind::Input)); }
int WebMidiSystem::OutputCount() { return bridge_count(KindIndex(PortKind::Output)); }

std::optional<std::string> WebMidiSystem::InputName(int number) {
    return TakeString(bridge_name(KindIndex(PortKind::Input), number));
}

std::optional<std::string> WebMidiSystem::OutputName(int number) {
    return TakeString(bridge_name(KindIndex(PortKind::Output), number));
}

void WebMidiSystem::Relist(PortKind kind) { bridge_relist(KindIndex(kind)); }

std::unique_ptr<MidiOutput> WebMidiSystem::OpenOutput(int number) {
    const int handle = bridge_open(KindIndex(PortKind::Output), number);
    if (handle == 0) return nullptr;
    return std::make_unique<WebOutput>(handle);
}

std::unique_ptr<MidiInput> WebMidiSystem::OpenInput(int number, MidiMessageHandler handler) {
    const int handle = bridge_open(KindIndex(PortKind::Input), number);
    if (handle == 0) return nullptr;
    return std::make_unique<WebInput>(handle, std::move(handler));
}

}  // namespace nq480::web

// The bridge hands each message an open input receives to its handler, with the bytes in
// memory it took with malloc and leaves to this side to free.
extern "C" EMSCRIPTEN_KEEPALIVE void nq480_midi_received(int handle, uint8_t* bytes, int length) {
    const auto& handlers = nq480::web::Handlers();
    if (const auto found = handlers.find(handle); found != handlers.end())
        found->second(std::span<const uint8_t>(bytes, static_cast<size_t>(length)));
    std::free(bytes);
}
