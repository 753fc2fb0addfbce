/*
 * Reads the processor clocks of the thread and the process, which do not advance while they sleep,
 * and gives them in seconds.
 */
#include "support/CpuTime.h"

#include <time.h>

namespace nq480::platform {
namespace {

double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

double ThreadCpuSeconds() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpuSeconds() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }

}  // namespace nq480::platform
