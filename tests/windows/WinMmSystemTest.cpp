// The WinMM backend against the winmm.dll stand-in, which wine loads in winmm.dll's place beside
// this program: its calls keep to WinMM's documentation while messages come and go and while its
// ports close, also under the faults that catch a port that does not. The stand-in reads its
// faults once a process, so CMake runs this program once for each set, with the tests for it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "link/Packets.h"
#include "link/RememberedPort.h"
#include "ports/PortSystem.h"

namespace {
// Blocks the program has allocated and not freed: what a port leaves behind shows here.
std::atomic<long> liveAllocations{0};

void Free(void* block) {
    if (block) --liveAllocations;
    std::free(block);
}
}  // namespace

void* operator new(size_t size) {
    if (void* block = std::malloc(size ? size : 1)) {
        ++liveAllocations;
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { Free(block); }
void operator delete(void* block, size_t) noexcept { Free(block); }

namespace nq480 {
namespace {

using namespace std::chrono_literals;

// The calls the stand-in saw against the documentation so far, one a line.
std::string Misuses() {
    using Query = const char*(WINAPI*)();
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"winmm.dll"), "nq480StandInMisuses")));
    return query ? query() : "the stand-in is not loaded in winmm.dll's place";
}

std::vector<uint8_t> IdentifyRequest() {
    const Packet packet = FramePacket(IdentifyPayload(IDENTIFICATION_TEXT).View());
    return {packet.View().begin(), packet.View().end()};
}

// Counts the module's replies as the input port hands them over.
class Replies {
public:
    MidiMessageHandler Handler() {
        return [this](std::span<const uint8_t> message) {
            if (!ReceivedReplyStatus(message)) return;
            {
                std::lock_guard lock(mutex_);
                ++count_;
            }
            changed_.notify_all();
        };
    }
    bool WaitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

struct Ports {
    std::unique_ptr<PortSystem> system;
    std::unique_ptr<MidiOutput> output;
    std::unique_ptr<MidiInput> input;
};

// Opens device `number` of each kind.
Ports OpenPorts(Replies& replies, int number = 0) {
    std::string error;
    Ports ports;
    ports.system = OpenPortSystem("winmm", "", error);
    EXPECT_TRUE(ports.system) << error;
    if (!ports.system) return ports;
    ports.output = ports.system->OpenOutput(number);
    ports.input = ports.system->OpenInput(number, replies.Handler());
    EXPECT_TRUE(ports.output && ports.input);
    if (ports.input) {
        EXPECT_EQ(ports.input->Start(), InputSetUp::Ready);
    }
    return ports;
}

SendResult Send(MidiOutput& output, SendClock::duration letGoWithin) {
    std::string error;
    return output.Send(IdentifyRequest(), SendClock::now() + letGoWithin, error);
}

// Sends `requests` requests to the module at device `number`, one after another, each once the
// reply to the one before is in, then closes both ports at once.
void ExchangeAndClose(int requests, int number = 0) {
    Replies replies;
    Ports ports = OpenPorts(replies, number);
    ASSERT_TRUE(ports.output && ports.input);
    for (int sent = 1; sent <= requests; ++sent) {
        ASSERT_EQ(Send(*ports.output, 2s), SendResult::Sent);
        ASSERT_TRUE(replies.WaitFor(sent)) << "reply " << sent << " was lost";
    }
    ports.input.reset();
    ports.output.reset();
}

// Run with no faults, with replies split over buffers, and with a long message before each.
TEST(WinMmSystemTest, RepliesComeAndThePortsCloseWithinTheDocumentation) {
    ExchangeAndClose(20);
    EXPECT_EQ(Misuses(), "");
}

// Run with no faults: a link replaced (the port dialog's OK) opens the device again in the same
// process, where the new input queues its buffers before it starts, as documented.
TEST(WinMmSystemTest, RepliesComeAlsoOnAPortOpenedAgainAfterItClosed) {
    ExchangeAndClose(1);
    ExchangeAndClose(1);
    EXPECT_EQ(Misuses(), "");
}

// Run where an add from inside the callback is held until the input is reset: the port closes
// the moment its reply is in, while the callback that handed it over may still be running.
TEST(WinMmSystemTest, ThePortClosesWhileTheCallbackIsStillRunning) {
    ExchangeAndClose(1);
    EXPECT_EQ(Misuses(), "");
}

// Run where the output holds each message 300 ms, through a reset: the port gives up on its
// message, cannot close, and the device signals as it lets go later.
TEST(WinMmSystemTest, AnOutputThatDoesNotCloseKeepsTheEventItSignals) {
    Replies replies;
    Ports ports = OpenPorts(replies);
    ASSERT_TRUE(ports.output);
    ASSERT_EQ(Send(*ports.output, 50ms), SendResult::StillHeld);
    ports.output.reset();
    Sleep(500);
    EXPECT_EQ(Misuses(), "");
}

// Run where midiInOpen fails.
TEST(WinMmSystemTest, AnInputThatDoesNotOpenLeavesNothingBehind) {
    std::string error;
    const auto system = OpenPortSystem("winmm", "", error);
    ASSERT_TRUE(system) << error;
    ASSERT_EQ(system->OpenInput(0, {}), nullptr);  // the devices' listing is kept from here on
    const long before = liveAllocations;
    for (int attempt = 0; attempt < 10; ++attempt) EXPECT_EQ(system->OpenInput(0, {}), nullptr);
    EXPECT_EQ(liveAllocations, before);
    EXPECT_EQ(Misuses(), "");
}

// Run with two other devices listed before the module's, the second of which cannot be described:
// every device keeps WinMM's device ID as its number, the one without a name too, so the module
// is device 2, as a number stored in the registry names it.
TEST(WinMmSystemTest, ADeviceThatCannotBeDescribedKeepsItsNumber) {
    std::string error;
    const auto system = OpenPortSystem("winmm", "", error);
    ASSERT_TRUE(system) << error;
    const std::vector<std::optional<std::string>> expected{"Other 1", std::nullopt,
                                                           "NQ480 stand-in"};
    for (const PortKind kind : {PortKind::Input, PortKind::Output}) {
        std::vector<std::optional<std::string>> listed;
        for (int number = 0; number < DeviceCount(*system, kind); ++number)
            listed.push_back(DeviceName(*system, kind, number));
        EXPECT_EQ(listed, expected) << (kind == PortKind::Input ? "inputs" : "outputs");
    }
    ExchangeAndClose(1, 2);
    EXPECT_EQ(Misuses(), "");
}

}  // namespace
}  // namespace nq480
