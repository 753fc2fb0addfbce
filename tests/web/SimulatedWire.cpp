// The simulated module for the browser tests, in WebAssembly beside the page: the stand-in
// MIDIAccess hands it every message the page sends, with the moment it was sent, and delivers
// its answers to the page after the delays it gives (the DIN wire's, at 31250 baud). A test
// fixture; the site never carries it.
#include <emscripten.h>

#include <memory>
#include <vector>

#include "sim/SimulatedModule.h"

namespace {

std::unique_ptr<nq480::SimulatedModule> module;
std::vector<nq480::TimedMessage> answers;

}  // namespace

extern "C" {

// A fresh module on the DIN wire: silent, or answering "Verify failed" once to the first
// verify of the block at `failVerifyAt` (-1: none).
EMSCRIPTEN_KEEPALIVE void sim_reset(int silent, int failVerifyAt) {
    nq480::ModuleFaults faults;
    faults.dinWire = true;
    faults.silent = silent != 0;
    if (failVerifyAt >= 0)
        faults.scripted.push_back({.command = nq480::VERIFY_BLOCK,
                                   .address = failVerifyAt,
                                   .status = nq480::STATUS_VERIFY_FAILED,
                                   .count = 1});
    module = std::make_unique<nq480::SimulatedModule>(faults);
    answers.clear();
}

// Takes one message sent `sentAtMicros` after the page's time origin; returns how many messages
// the module sends back, each read with sim_answer_*.
EMSCRIPTEN_KEEPALIVE int sim_receive(const uint8_t* bytes, int length, double sentAtMicros) {
    const nq480::SimulatedModule::Clock::time_point sentAt{
        std::chrono::microseconds(static_cast<int64_t>(sentAtMicros))};
    answers = module->Receive({bytes, static_cast<size_t>(length)}, sentAt);
    return static_cast<int>(answers.size());
}

EMSCRIPTEN_KEEPALIVE const uint8_t* sim_answer_bytes(int i) { return answers[i].bytes.data(); }
EMSCRIPTEN_KEEPALIVE int sim_answer_length(int i) {
    return static_cast<int>(answers[i].bytes.size());
}
EMSCRIPTEN_KEEPALIVE double sim_answer_delay_micros(int i) {
    return static_cast<double>(answers[i].delay.count());
}

EMSCRIPTEN_KEEPALIVE const uint8_t* sim_flash() { return module->Flash().data(); }
EMSCRIPTEN_KEEPALIVE int sim_flash_size() { return static_cast<int>(module->Flash().size()); }
EMSCRIPTEN_KEEPALIVE int sim_request_count() { return module->RequestCount(); }
EMSCRIPTEN_KEEPALIVE int sim_restart_count() { return module->RestartCount(); }

}  // extern "C"
