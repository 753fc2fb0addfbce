#pragma once
// The MIDI system of the real ports, through RtMidi: ALSA or JACK on Linux, CoreMIDI on macOS
// (Windows has a backend of its own, WinMmSystem). Device numbers are RtMidi's port indices,
// names are RtMidi's port names, leaving out the ports this system opened itself (an open input
// port would otherwise show up as a new output device and shift the numbers the user just
// chose). Each kind of device is listed once, at its first lookup, and every count and name
// answers from that listing until Relist() (DeviceListing). The RtMidi object that listed a kind opens its next port, so a
// command that lists and opens both kinds makes two RtMidi objects in all; none that is idle is
// kept beside an open port of its kind. An output object that has held a port is kept until the
// system and all its ports are gone, and its next port opens through it: RtMidi's JACK output
// cannot be destroyed safely while its client runs.
// No RtMidi exception and no complaint of the layers below it gets past this unit.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/PortSystem.h"

namespace nq480 {

class RtMidiSystem final : public PortSystem {
public:
    // Opens the MIDI system of `api` ("alsa", "jack", ...), or with an empty `api` the first of
    // RtMidi's compiled APIs that works here. `clientName` names this program's ports to the
    // system; JACK wants it unique per process. Null when no API works; `error` says why.
    static std::unique_ptr<RtMidiSystem> Open(const std::string& api, const std::string& clientName,
                                              std::string& error);

    // The names `Open` accepts, in the order it tries them.
    static std::vector<std::string> CompiledApis();

    ~RtMidiSystem() override;
    std::string ApiName() const override;

    int InputCount() override;
    int OutputCount() override;
    std::optional<std::string> InputName(int number) override;
    std::optional<std::string> OutputName(int number) override;
    void Relist(PortKind kind) override;
    std::unique_ptr<MidiOutput> OpenOutput(int number) override;
    std::unique_ptr<MidiInput> OpenInput(int number, MidiMessageHandler handler) override;

    // Ports that other programs connect to, named `portName` (the simulated module uses them).
    // Null when the system cannot create them.
    std::unique_ptr<MidiOutput> OpenVirtualOutput(const std::string& portName);
    std::unique_ptr<MidiInput> OpenVirtualInput(const std::string& portName,
                                                MidiMessageHandler handler);

    struct Impl;

private:
    explicit RtMidiSystem(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace nq480
