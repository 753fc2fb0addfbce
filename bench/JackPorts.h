#pragma once
// What the benchmarks over JACK share: the MIDI system and the simulated module's ports on it.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "BenchSupport.h"
#include "ports/RtMidiSystem.h"

namespace nq480::bench {

struct JackPorts {
    std::unique_ptr<RtMidiSystem> midi;
    int input;
    int output;
};

// The JACK MIDI system as the client `client`, with the first input and output whose names
// contain `port`. Nothing, after saying why on stderr, when the system or either port is missing.
inline std::optional<JackPorts> OpenJackPorts(const std::string& client, const std::string& port) {
    std::string error;
    auto midi = RtMidiSystem::Open("jack", client, error);
    if (!midi) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return std::nullopt;
    }
    const int input =
        DeviceNamed(port, midi->InputCount(), [&](int n) { return midi->InputName(n); });
    const int output =
        DeviceNamed(port, midi->OutputCount(), [&](int n) { return midi->OutputName(n); });
    if (input < 0 || output < 0) {
        std::fprintf(stderr, "no JACK ports named %s\n", port.c_str());
        return std::nullopt;
    }
    return JackPorts{std::move(midi), input, output};
}

}  // namespace nq480::bench
