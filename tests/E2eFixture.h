#pragma once
// What the end-to-end tests share: nq480-flash against simulated modules (nq480-sim) over real
// MIDI ports, on a JACK server with the dummy driver that the test fixture starts. The fixture
// starts modules on ports of their own, runs nq480-flash, and reads back the lines the user
// sees, the exit code, what reached each module and what ends up in its flash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "image/Srec.h"
#include "support/ChildProcess.h"

namespace nq480::test {

using namespace std::chrono_literals;
using platform::ChildProcess;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::HasSubstr;
using Seconds = std::chrono::duration<double>;

inline const std::string EXAMPLE = NQ480_SOURCE_DIR "/examples/example.mot";
// What the simulator's trace shows when these requests arrive.
inline const std::string RESTART_REQUEST = "in  F0 00 31 47 00 02 04 00 00 79 F7";
inline const std::string PROGRAM_REQUEST = "in  F0 00 31 47 00 43 02";
inline const std::string REQUEST = "in  F0 00 31 47";
// The link's deadline for one reply.
constexpr Seconds DEADLINE = 2s;
// Generous for one request and its reply on a JACK server with a period of 512 frames, through
// a simulator that takes as long as the DIN wire (a block request and its reply: 26.6 ms).
constexpr Seconds ROUND_TRIP = 60ms;
// Far beyond any run here: reaching it means a hang.
constexpr auto RUN_LIMIT = 60s;

// The status lines of the runs.
inline const std::vector<std::string> OPEN_EXAMPLE{"Opening " + EXAMPLE, "File is OK",
                                                   "Ready to upload to module"};
inline const std::vector<std::string> CHECKING{"", "", "Checking for hardware: NQ480 V1.0"};
inline const std::vector<std::string> IDENTIFIED_AND_ERASED{
    "Correct module identified", "Erasing module", "Erased OK", "Programming..."};
inline const std::vector<std::string> NOT_FOUND{"Unable to find the module",
                                                "Check wiring and port configuration"};
inline const std::vector<std::string> SUCCEEDED{"Programming completed successfully",
                                                "Rebooting module..."};
inline const std::string ANOTHER_MODULE =
    "the module answered as another module (\"This module is not compatible\"): connect an "
    "NQ480, or use the firmware file made for this module";

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts);
std::vector<std::string> Repeated(const std::string& line, int count);
// How many of `lines` start with `prefix`.
long Count(const std::vector<std::string>& lines, const std::string& prefix);

// Requests to the module and the module's replies, as one end of the wire traced them.
struct Messages {
    long requests = 0;
    long replies = 0;
};

struct FlashRun {
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string errors;  // stderr without the traffic lines
    std::vector<std::string> traffic;  // the -v trace of every message sent and received
    Seconds elapsed{};
    // From the first message sent to the end of the process: the run's waiting for the module,
    // without the start and the opening of the ports, which a busy machine can make slow.
    Seconds exchange{};
    Messages messages;  // the requests and replies of the trace
};

// What a simulator received and sent, from its trace.
Messages SimulatorSide(const std::vector<std::string>& trace);

// Whether the JACK server lost a message between the two ends: a request nq480-flash sent that
// the simulator never got, or a reply the simulator sent that nq480-flash never got. On the
// dummy driver a client that runs late loses that cycle's MIDI, and a busy machine makes them
// late; a reply the module itself left out is no such loss and must show in the run's lines.
bool Lost(const Messages& flash, const Messages& simulator);

class EndToEnd : public testing::Test {
protected:
    // Tests run side by side on one server, so each has a port name of its own.
    void SetUp() override;
    // A simulator that quits cleanly takes its ports along at once; after a kill the server
    // removes them later, and device numbers shift under the next test.
    void TearDown() override;

    // The test's own simulated module, on ports named portName_, its files "sim".
    void StartSimulator(const std::vector<std::string>& faults = {});
    // A simulated module on ports named `name`: its trace in `files`.out (ModuleTrace), its
    // flash in ModuleFlash(`files`) on each restart and when it quits.
    std::unique_ptr<ChildProcess> StartModule(const std::string& name, const std::string& files,
                                              const std::vector<std::string>& faults = {});
    // Stops a module as a user would and returns its trace of every message.
    std::vector<std::string> StopModule(ChildProcess& module, const std::string& files);
    std::vector<std::string> StopSimulator() { return StopModule(*sim_, "sim"); }
    std::vector<std::string> ModuleTrace(const std::string& files) const;
    std::vector<std::string> SimulatorTrace() const { return ModuleTrace("sim"); }
    std::filesystem::path ModuleFlash(const std::string& files) const {
        return dir_.path / (files + ".bin");
    }
    std::filesystem::path Dump() const { return ModuleFlash("sim"); }
    void WaitForProgramRequests(long count) const;

    // A check, program or verify run traces its messages, so that a failure can tell whether
    // the server lost any. `held`, where there are signals, is a signal it starts with blocked.
    FlashRun Flash(std::vector<std::string> args,
                   const std::function<void(ChildProcess&)>& meanwhile = {}, int held = 0);
    // Runs nq480-flash against the running simulator until no message is lost between them,
    // three runs at most, and says whether the last run lost one: only a run that lost none
    // shows the lines of a sound transport.
    std::pair<FlashRun, bool> FlashUntilNothingLost(const std::vector<std::string>& args);
    // `words` (a command and its arguments) followed by the ports named `ports`, or the
    // simulator's.
    std::vector<std::string> WithPorts(std::vector<std::string> words,
                                       const std::string& ports) const;
    std::vector<std::string> WithPorts(std::vector<std::string> words) const {
        return WithPorts(std::move(words), portName_);
    }

    // The run's lines without the link's two "Opened" lines, which name the simulator's ports
    // and come first, before a loaded file's lines as in the window, or at `at`.
    std::vector<std::string> AfterOpening(const FlashRun& run, size_t at = 0) const;

    TempDir dir_;
    std::string portName_;
    std::unique_ptr<ChildProcess> sim_;
    // Whether a verdict found messages lost between the programs.
    bool lostInTransport_ = false;
    // What every run of nq480-flash in this test sent and received, and the traces of every
    // simulator it started.
    Messages flashRuns_;
    std::vector<std::filesystem::path> moduleTraces_;

private:
    // Whether any run of nq480-flash in this test sent a request that no simulator got, or
    // missed a reply that a simulator sent.
    bool LostInThisTest() const;
    // Names the test in the file that NQ480_E2E_LOSSY names, where the script that runs these
    // tests looks for the failures it may run again.
    void ReportTransportLoss() const;
};

// The image example.mot loads into, and an image's bytes as a module's flash file holds them.
Image ExampleImage();
std::string ImageBytes(const Image& image);

// Two blocks, so that a module that holds none of them answers quickly.
std::string TwoBlocks();

// The result event of a --json run, checked against stderr: the reason is said in the same
// words there.
nlohmann::json ResultOf(const FlashRun& run);

}  // namespace nq480::test
