#pragma once
// A MIDI system with no devices: what the application talks to where no MIDI system works.
#include "link/MidiSystem.h"

namespace nq480 {

class NoMidiSystem final : public MidiSystem {
public:
    int InputCount() override { return 0; }
    int OutputCount() override { return 0; }
    std::optional<std::string> InputName(int) override { return std::nullopt; }
    std::optional<std::string> OutputName(int) override { return std::nullopt; }
    std::unique_ptr<MidiOutput> OpenOutput(int) override { return nullptr; }
    std::unique_ptr<MidiInput> OpenInput(int, MidiMessageHandler) override { return nullptr; }
};

}  // namespace nq480
