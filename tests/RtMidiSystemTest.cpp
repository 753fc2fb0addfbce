// RtMidiSystem on a JACK server with the dummy driver (the end-to-end fixture's): what a command
// costs in JACK clients, and which device an open reaches when the devices moved after the
// listing. The devices are ports of a JACK client of the test's own.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "SlowJackCycle.h"
#include "link/RememberedPort.h"
#include "ports/RtMidiJackClient.h"
#include "ports/RtMidiSystem.h"
#include "support/ChildProcess.h"

namespace nq480::test {
namespace {

using namespace std::chrono_literals;

jack_client_t* OpenClient(const std::string& name) {
    return jack_client_open(name.c_str(), JackNoStartServer, nullptr);
}

// Counts the JACK clients whose names start with a prefix as the server opens and closes them.
class ClientWatch {
  public:
    explicit ClientWatch(std::string prefix) : prefix_(std::move(prefix)) {
        client_ = OpenClient(prefix_ + "watch");
        if (client_ == nullptr) return;
        jack_set_client_registration_callback(client_, &OnClient, this);
        jack_activate(client_);
    }
    ~ClientWatch() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    bool Watching() const { return client_ != nullptr; }

    // Clients opened so far, and those of them still open, once the server has told of all
    // that happened before this call: it tells in order, so a client opened now comes last.
    std::pair<int, int> OpenedAndOpen() {
        const std::string marker = prefix_ + "marker" + std::to_string(++markers_);
        jack_client_close(OpenClient(marker));
        std::unique_lock lock(mutex_);
        told_.wait_for(lock, 5s, [&] { return seen_.count(marker) > 0; });
        return {opened_, open_};
    }

  private:
    static void OnClient(const char* name, int opened, void* self) {
        auto& watch = *static_cast<ClientWatch*>(self);
        const std::string client = name;
        const std::lock_guard lock(watch.mutex_);
        watch.seen_[client] = opened;
        if (client.rfind(watch.prefix_ + "program", 0) == 0) {
            watch.opened_ += opened ? 1 : 0;
            watch.open_ += opened ? 1 : -1;
        }
        watch.told_.notify_all();
    }

    std::string prefix_;
    jack_client_t* client_ = nullptr;
    int markers_ = 0;
    std::mutex mutex_;
    std::condition_variable told_;
    std::map<std::string, int> seen_;
    int opened_ = 0;
    int open_ = 0;
};

// A device: a JACK client with a MIDI port each way, "<name>:in" and "<name>:out", that sends
// back whatever it receives.
class Device {
  public:
    explicit Device(const std::string& name) : client_(OpenClient(name)) {
        if (client_ == nullptr) return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        // An active client without a process callback would also hold every later change of the
        // graph up for the server's timeout, half a second.
        jack_set_process_callback(client_, &Echo, this);
        jack_activate(client_);
    }
    ~Device() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    bool Present() const { return client_ != nullptr && in_ != nullptr && out_ != nullptr; }
    std::string Name() const { return jack_get_client_name(client_); }
    // The ports of other clients connected to this device's input and output.
    std::vector<std::string> Connections(bool input) const {
        std::vector<std::string> names;
        if (const char** connected = jack_port_get_all_connections(client_, input ? in_ : out_)) {
            for (const char** name = connected; *name != nullptr; ++name) names.emplace_back(*name);
            jack_free(connected);
        }
        return names;
    }

  private:
    static int Echo(jack_nframes_t frames, void* self) {
        const auto& device = *static_cast<Device*>(self);
        void* in = jack_port_get_buffer(device.in_, frames);
        void* out = jack_port_get_buffer(device.out_, frames);
        jack_midi_clear_buffer(out);
        const uint32_t count = jack_midi_get_event_count(in);
        for (uint32_t index = 0; index < count; ++index) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, index) == 0)
                jack_midi_event_write(out, event.time, event.buffer, event.size);
        }
        return 0;
    }

    jack_client_t* client_;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
};

class RtMidiSystemOnJack : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(watch_.Watching()) << "the JACK server does not answer";
        std::string error;
        midi_ = RtMidiSystem::Open("jack", prefix_ + "program", error);
        ASSERT_NE(midi_, nullptr) << error;
    }

    // The device number the system lists `port` under, -1 for none.
    int NumberOf(PortKind kind, const std::string& port) {
        for (int number = 0; number < DeviceCount(*midi_, kind); ++number)
            if (DeviceName(*midi_, kind, number) == port) return number;
        return -1;
    }

    const std::string prefix_ = "rtmidi-" + std::to_string(platform::CurrentProcessId()) + "-";
    ClientWatch watch_{prefix_};
    std::unique_ptr<RtMidiSystem> midi_;
};

TEST_F(RtMidiSystemOnJack, ACommandListsAndOpensBothKindsWithTwoClients) {
    Device device(prefix_ + "device");
    ASSERT_TRUE(device.Present());
    // Lookups as a command makes them, over and over: every one answers from one listing.
    for (int round = 0; round < 3; ++round) {
        EXPECT_GE(NumberOf(PortKind::Output, device.Name() + ":in"), 0);
        EXPECT_GE(NumberOf(PortKind::Input, device.Name() + ":out"), 0);
    }
    const auto output = midi_->OpenOutput(NumberOf(PortKind::Output, device.Name() + ":in"));
    const auto input = midi_->OpenInput(NumberOf(PortKind::Input, device.Name() + ":out"),
                                        [](std::span<const uint8_t>) {});
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);

    EXPECT_EQ(watch_.OpenedAndOpen(), std::make_pair(2, 2));
    EXPECT_EQ(device.Connections(true).size(), 1u);
    EXPECT_EQ(device.Connections(false).size(), 1u);
}

TEST_F(RtMidiSystemOnJack, AnOpenReachesTheListedDeviceAfterTheDevicesMoved) {
    auto before = std::make_unique<Device>(prefix_ + "before");
    Device wanted(prefix_ + "wanted");
    Device after(prefix_ + "after");
    ASSERT_TRUE(before->Present() && wanted.Present() && after.Present());
    const int number = NumberOf(PortKind::Output, wanted.Name() + ":in");
    ASSERT_GE(number, 0);

    // The device listed before the wanted one goes: the wanted one moves up a place, and the
    // place it was listed at now holds the next device.
    before.reset();
    const auto output = midi_->OpenOutput(number);

    ASSERT_NE(output, nullptr);
    EXPECT_EQ(midi_->OutputName(number), wanted.Name() + ":in");
    EXPECT_EQ(wanted.Connections(true).size(), 1u);
    EXPECT_TRUE(after.Connections(true).empty());
}

TEST_F(RtMidiSystemOnJack, AnOpenOfADeviceThatWentOpensNothing) {
    auto going = std::make_unique<Device>(prefix_ + "going");
    Device staying(prefix_ + "staying");
    ASSERT_TRUE(going->Present() && staying.Present());
    const int number = NumberOf(PortKind::Output, going->Name() + ":in");
    ASSERT_GE(number, 0);

    going.reset();

    EXPECT_EQ(midi_->OpenOutput(number), nullptr);
    EXPECT_TRUE(staying.Connections(true).empty());
}

TEST_F(RtMidiSystemOnJack, RelistSeesNewDevicesAndKeepsNoClientBesideTheOpenPorts) {
    Device first(prefix_ + "first");
    ASSERT_TRUE(first.Present());
    const auto output = midi_->OpenOutput(NumberOf(PortKind::Output, first.Name() + ":in"));
    const auto input = midi_->OpenInput(NumberOf(PortKind::Input, first.Name() + ":out"),
                                        [](std::span<const uint8_t>) {});
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);

    Device second(prefix_ + "second");
    ASSERT_TRUE(second.Present());
    EXPECT_EQ(NumberOf(PortKind::Output, second.Name() + ":in"), -1) << "the listing is kept";
    midi_->Relist(PortKind::Output);
    EXPECT_GE(NumberOf(PortKind::Output, second.Name() + ":in"), 0);

    // The relisting took a client of its own, closed again beside the open output port.
    EXPECT_EQ(watch_.OpenedAndOpen(), std::make_pair(3, 2));
}

// The window replaces its link at every change of port, with the module's replies on the way.
// Each replacement closes an output port while a process cycle of its client is still under way
// (the cycles are made slow); a program that then frees what that cycle reads crashes, or under
// AddressSanitizer is reported.
TEST_F(RtMidiSystemOnJack, ALinkReplacedHundredsOfTimesWhileTheModuleSendsKeepsWorking) {
    Device module(prefix_ + "module");
    ASSERT_TRUE(module.Present());
    const int outputNumber = NumberOf(PortKind::Output, module.Name() + ":in");
    const int inputNumber = NumberOf(PortKind::Input, module.Name() + ":out");
    ASSERT_GE(outputNumber, 0);
    ASSERT_GE(inputNumber, 0);
    std::atomic<int> received{0};
    const auto count = [&](std::span<const uint8_t>) { ++received; };
    const std::vector<uint8_t> request = {0xF0, 0x00, 0x31, 0x47, 0x00, 0x01, 0xF7};
    std::string error;

    constexpr int replacements = 300;
    SlowJackCycles(true);
    for (int round = 0; round < replacements; ++round) {
        const auto output = midi_->OpenOutput(outputNumber);
        const auto input = midi_->OpenInput(inputNumber, count);
        ASSERT_NE(output, nullptr) << "replacement " << round;
        ASSERT_NE(input, nullptr) << "replacement " << round;
        ASSERT_EQ(input->Start(), InputSetUp::Ready);
        ASSERT_EQ(output->Send(request, NO_SEND_DEADLINE, error), SendResult::Sent) << error;
    }
    SlowJackCycles(false);

    // The link made last still carries a request there and its reply back (a few tries: the
    // dummy driver may lose a message on a busy machine), and no client is left open beside its
    // two ports.
    const int before = received;
    const auto output = midi_->OpenOutput(outputNumber);
    const auto input = midi_->OpenInput(inputNumber, count);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(input->Start(), InputSetUp::Ready);
    for (int tries = 0; tries < 5 && received == before; ++tries) {
        ASSERT_EQ(output->Send(request, NO_SEND_DEADLINE, error), SendResult::Sent) << error;
        const auto deadline = std::chrono::steady_clock::now() + 500ms;
        while (received == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(received, before) << "the module's reply did not arrive";
    EXPECT_EQ(watch_.OpenedAndOpen().second, 2);
}

// The one reach into RtMidi's private layout: what it finds must be the output's own client, the
// one that owns its port. A RtMidi that keeps its client elsewhere fails here.
TEST_F(RtMidiSystemOnJack, TheJackClientFoundInsideAnRtMidiOutputOwnsItsPort) {
    RtMidiOut rtmidi(RtMidi::UNIX_JACK, prefix_ + "reach");
    rtmidi.openVirtualPort("out");
    jack_client_t* client = JackClientOf(rtmidi);
    ASSERT_NE(client, nullptr);
    const std::string name = jack_get_client_name(client);
    EXPECT_EQ(name, prefix_ + "reach");
    jack_port_t* port = jack_port_by_name(client, (name + ":out").c_str());
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(jack_port_is_mine(client, port));
}

// What every program does as it ends: its ports close and its MIDI system goes, while the JACK
// cycle of the output may be under way. Nothing that cycle reads may be freed then.
TEST_F(RtMidiSystemOnJack, ASystemThatEndsWhileItsOutputCycleRunsFreesNothingTheCycleReads) {
    Device module(prefix_ + "module");
    ASSERT_TRUE(module.Present());
    const std::vector<uint8_t> request = {0xF0, 0x00, 0x31, 0x47, 0x00, 0x01, 0xF7};
    std::string error;
    SlowJackCycles(true);
    for (int round = 0; round < 20; ++round) {
        auto midi = RtMidiSystem::Open("jack", prefix_ + "ending", error);
        ASSERT_NE(midi, nullptr) << error;
        int number = -1;
        for (int device = 0; device < midi->OutputCount(); ++device)
            if (midi->OutputName(device) == module.Name() + ":in") number = device;
        auto output = midi->OpenOutput(number);
        ASSERT_NE(output, nullptr) << "round " << round;
        ASSERT_EQ(output->Send(request, NO_SEND_DEADLINE, error), SendResult::Sent) << error;
        output.reset();
        midi.reset();
    }
    SlowJackCycles(false);
}

}  // namespace
}  // namespace nq480::test
