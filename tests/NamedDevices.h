#pragma once
// A MIDI system of named devices for tests that only choose among devices.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/MidiSystem.h"

namespace nq480::test {

// Devices with the given names; a missing name is a device whose description fails. None of
// them opens. The kinds listed afresh and the opens tried are recorded in order.
class NamedDevices final : public MidiSystem {
  public:
    std::vector<std::optional<std::string>> inputs;
    std::vector<std::optional<std::string>> outputs;
    std::vector<PortKind> relisted;
    std::vector<std::string> opened;  // "input 2", "output 0"

    int InputCount() override { return static_cast<int>(inputs.size()); }
    int OutputCount() override { return static_cast<int>(outputs.size()); }
    std::optional<std::string> InputName(int number) override { return Name(inputs, number); }
    std::optional<std::string> OutputName(int number) override { return Name(outputs, number); }
    void Relist(PortKind kind) override { relisted.push_back(kind); }
    std::unique_ptr<MidiOutput> OpenOutput(int number) override {
        opened.push_back("output " + std::to_string(number));
        return nullptr;
    }
    std::unique_ptr<MidiInput> OpenInput(int number, MidiMessageHandler) override {
        opened.push_back("input " + std::to_string(number));
        return nullptr;
    }

  private:
    static std::optional<std::string> Name(const std::vector<std::optional<std::string>>& names,
                                           int number) {
        return number >= 0 && number < static_cast<int>(names.size()) ? names[size_t(number)]
                                                                      : std::nullopt;
    }
};

}  // namespace nq480::test
