/*
 * Adds kernel and user time from the thread or process times and gives seconds, or 0 when the
 * query fails.
 */
#include "support/CpuTime.h"

#include <windows.h>

namespace nq480::platform {
namespace {

// Kernel and user time, in the system's units of 100 ns.
double Seconds(const FILETIME& kernel, const FILETIME& user) {
    const auto ticks = [](const FILETIME& time) {
        // Joins the two 32-bit halves: high 1 and low 0 make 4294967296 ticks, about 429.5
        // seconds.
        return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 1e-7;
}

}  // namespace

double ThreadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    return Seconds(kernel, user);
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    return Seconds(kernel, user);
}

}  // namespace nq480::platform
