#pragma once
// A window on the link's traffic, for a front end that shows or counts it (the command line's
// --verbose trace and its summary). The link calls it only when one is set, so a link without
// one pays a pointer test per message and allocates nothing.
#include <cstdint>
#include <span>

namespace nq480 {

class LinkObserver {
public:
    virtual ~LinkObserver() = default;
    // Each message handed to the port, just before it goes (a module may answer before the
    // send returns): requests and acknowledgements. On the link's own thread.
    virtual void Sent(std::span<const uint8_t> message) = 0;
    // Each message received, the module's replies and everything else. On the MIDI system's
    // thread, as the message arrives: keep it short and thread-safe, and never block.
    virtual void Received(std::span<const uint8_t> message) = 0;
    // A message told to Sent that the port did not take: it never left.
    virtual void Unsent(std::span<const uint8_t> /*message*/) {}
    // A reply told to Received that cannot be the answer to the request in hand (it came before
    // the request could have crossed the wire, or its status cannot answer that request), so
    // the link dropped it and waits on. On the MIDI system's thread, right after Received.
    virtual void OutOfStep(std::span<const uint8_t> /*reply*/) {}
};

}  // namespace nq480
