#pragma once
// What one update needs, owned by the front end that runs it: the loaded file, the link to the
// module, a stop token and where the status lines go. Nothing of it is process-wide, so one
// process may hold a session per module, and tests start each from a fresh one.
#include <memory>

#include "core/Settings.h"
#include "core/StatusLog.h"
#include "core/StopToken.h"
#include "image/LoadedFile.h"
#include "link/Programmer.h"

namespace nq480 {

class UpdateSession {
public:
    UpdateSession() = default;
    explicit UpdateSession(StatusSink sink) : log(std::move(sink)) {}
    // The link goes first: it logs its closing lines to the log.
    ~UpdateSession() { CurrentLink.reset(); }
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // Where every line of the session's file loads, link and runs goes.
    StatusLog log;
    // The flash or update file the runs and exports work from (its FlashImage and FileText).
    LoadedFile file;
    // Asks the session's Check, Program or verify run in progress to stop after its current
    // transaction: it sends nothing more for the image, ends with the lines a failure of the
    // step in hand gives, restarts the module when it had identified itself, and fails. A
    // request made while no run is in progress stops the next run before it logs or sends
    // anything. Safe to make from a signal handler or another thread.
    StopToken stop;

    // The link to the module; none before OpenLink.
    PROGLOW* Link() const { return CurrentLink.get(); }
    bool Busy() const { return CurrentLink && CurrentLink->Busy(); }
    // Closes the link (it logs its closing lines) and opens one on the ports the settings name
    // now. Refused, changing nothing, while the link is busy: a transaction or run below on the
    // stack would wake up inside a freed link. `midi`, `settings` and `pump` must outlive the link.
    bool OpenLink(MidiSystem& midi, SettingsReader& settings, EventPump* pump = nullptr);
    // Closes the link, when it is not busy.
    bool CloseLink();

private:
    std::unique_ptr<PROGLOW> CurrentLink;
};

}  // namespace nq480
