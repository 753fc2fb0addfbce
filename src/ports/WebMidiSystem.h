#pragma once
// The MIDI system of a browser page: Web MIDI's inputs and outputs, reached through the page's
// bridge object (Module.midiBridge), which holds the MIDIAccess the page was granted. Each
// listing is a snapshot the bridge takes on Relist, so numbers stay put between lookups.
//
// Web MIDI's send() queues the message and returns at once, so an output always lets go of a
// message at once; what it refuses (malformed data) comes back as Refused with the browser's
// words. Received messages come in on the page's own thread, between the steps of the program
// that the wait hands back to the browser.
#include "link/MidiSystem.h"

namespace nq480::web {

class WebMidiSystem final : public MidiSystem {
public:
    int InputCount() override;
    int OutputCount() override;
    std::optional<std::string> InputName(int number) override;
    std::optional<std::string> OutputName(int number) override;
    void Relist(PortKind kind) override;
    std::unique_ptr<MidiOutput> OpenOutput(int number) override;
    std::unique_ptr<MidiInput> OpenInput(int number, MidiMessageHandler handler) override;
};

}  // namespace nq480::web
