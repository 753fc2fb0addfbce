#pragma once
// Makes the process cycles of this program's JACK outputs slow, as a busy machine does, so that a
// cycle is under way whenever an output port closes. What goes wrong then goes wrong every time
// rather than now and then.
namespace nq480::test {

// While on, every look into an output's ring buffer waits a few milliseconds first.
void SlowJackCycles(bool on);

}  // namespace nq480::test
