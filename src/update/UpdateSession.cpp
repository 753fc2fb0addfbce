/*
 * Swaps or drops the session's link; opening goes through closing, so one busy check guards both.
 */
#include "update/UpdateSession.h"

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

}  // namespace nq480
