// A program for the platform layer's tests to start: it tells what reached it and how it was
// asked to stop.
//   platform_child echo CODE ARG...    prints each ARG on a line of stdout, exits with CODE
//   platform_child wait-for-stop       waits for a stop signal, then exits with 0
//   platform_child stop-on-interrupt [FILE]
//                                      exits with 3 once its stop call ran, if nothing ends it;
//                                      FILE is removed when a request ends it
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/RemovedOnInterrupt.h"
#include "platform/SignalWait.h"
#include "platform/StopRequest.h"
#include "platform/Terminal.h"

namespace {

using namespace std::chrono_literals;
using namespace nq480::platform;

std::atomic<bool> stopCalled{false};
bool CallStop() {
    stopCalled = true;
    WriteAtOnce(Stream::Err, "stop requested\n", 15);
    return true;
}

void Say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Arguments arguments(argc, argv);
    const std::string mode = arguments.Count() > 1 ? arguments.Values()[1] : "";
    if (mode == "echo" && arguments.Count() > 2) {
        for (int i = 3; i < arguments.Count(); ++i) std::puts(arguments.Values()[i]);
        std::fputs("to stderr\n", stderr);
        return std::atoi(arguments.Values()[2]);
    }
    if (mode == "wait-for-stop") {
        HoldStopSignals();
        Say("ready");
        WaitForStopSignal();
        Say("stopped");
        return 0;
    }
    if (mode == "stop-on-interrupt") {
        const StopOnInterrupt stopOnInterrupt(CallStop);
        const RemovedOnInterrupt removal(arguments.Count() > 2
                                             ? RemovedOnInterrupt(arguments.Values()[2])
                                             : RemovedOnInterrupt());
        Say("ready");
        for (int wait = 0; wait < 2000 && !stopCalled; ++wait) std::this_thread::sleep_for(10ms);
        Say(stopCalled ? "stop called" : "no stop call");
        // Long enough for a second request to end the program first.
        for (int wait = 0; wait < 2000; ++wait) std::this_thread::sleep_for(10ms);
        return 3;
    }
    std::fputs("usage: platform_child echo CODE ARG... | wait-for-stop | stop-on-interrupt [FILE]\n",
               stderr);
    return 64;
}
