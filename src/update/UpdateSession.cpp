#include "update/UpdateSession.h"

#include <thread>
#include <vector>

namespace nq480 {

bool UpdateSession::OpenLink(MidiSystem& midi, SettingsReader& settings, EventPump* pump) {
    if (!CloseLink()) return false;
    CurrentLink = std::make_unique<PROGLOW>(midi, settings, log, pump);
    return true;
}

bool UpdateSession::CloseLink() {
    if (Busy()) return false;
    CurrentLink.reset();
    return true;
}

void RunAtOnce(size_t count, const std::function<void(size_t session)>& run) {
    if (count == 1) return run(0);
    std::vector<std::jthread> runs;
    for (size_t session = 0; session < count; ++session) runs.emplace_back(run, session);
}

}  // namespace nq480
