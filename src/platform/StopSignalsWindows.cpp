#include "platform/StopSignals.h"

namespace nq480::platform {

// A windowed program on Windows is asked to close through its window, which the window's own
// close handling answers.
StopSignals::StopSignals() = default;
StopSignals::~StopSignals() = default;
int StopSignals::ReadableOnStop() const { return -1; }
void StopSignals::Drain() {}

}  // namespace nq480::platform
