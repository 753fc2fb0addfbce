#include "ports/RtMidiJackClient.h"

#include <string_view>

namespace nq480 {
namespace {

// RtMidi's JACK output keeps its client as the first member of the data behind its API object
// (JackMidiData in RtMidi.cpp). A later RtMidi may keep it elsewhere: look again before allowing
// another version here.
static_assert(std::string_view(RTMIDI_VERSION) == "5.0.0",
              "check where this RtMidi's JACK output keeps its client");

// Never made: each only names a protected member, which a pointer to member then reaches.
struct RtMidiInside : RtMidi {
    static MidiApi& Api(RtMidi& rtmidi) { return *(rtmidi.*(&RtMidiInside::rtapi_)); }
};
struct MidiApiInside : MidiApi {
    static void* Data(MidiApi& api) { return api.*(&MidiApiInside::apiData_); }
};

}  // namespace

jack_client_t* JackClientOf(RtMidiOut& rtmidi) {
    if (rtmidi.getCurrentApi() != RtMidi::UNIX_JACK) return nullptr;
    void* data = MidiApiInside::Data(RtMidiInside::Api(rtmidi));
    if (data == nullptr) return nullptr;
    return *static_cast<jack_client_t**>(data);
}

}  // namespace nq480
