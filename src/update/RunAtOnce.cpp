/*
 * Gives each of several sessions a thread with its own copy of `run`, then joins them; zero
 * sessions start none.
 */
#include "update/RunAtOnce.h"

#include <thread>
#include <vector>

namespace nq480 {

void RunAtOnce(size_t count, const std::function<void(size_t session)>& run) {
    if (count == 1) return run(0);
    std::vector<std::thread> runs;
    for (size_t session = 0; session < count; ++session) runs.emplace_back(run, session);
    for (std::thread& each : runs) each.join();
}

}  // namespace nq480
