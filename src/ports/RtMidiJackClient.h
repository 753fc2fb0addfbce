#pragma once
// The JACK client behind an RtMidi JACK output. RtMidi's header offers no way to it, so this file
// alone reaches into RtMidi's private layout, for the one RtMidi version it names; the JACK
// tests check that what it finds is the output's own client.
#include <RtMidi.h>
#include <jack/jack.h>

namespace nq480 {

// The JACK client of `rtmidi`; null when it does not use JACK or has no client.
jack_client_t* JackClientOf(RtMidiOut& rtmidi);

}  // namespace nq480
