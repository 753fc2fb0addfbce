#include "cli/LinkSession.h"

#include <optional>

#include "core/StatusLog.h"
#include "settings/Settings.h"

namespace nq480::cli {

ExitCode WithLink(const MidiChoice& choice, const std::function<ExitCode(PROGLOW& link)>& work) {
    const auto midi = OpenMidiSystem(choice);
    if (!midi) return EXIT_FAILED;
    SETTINGS store;
    store.OnWriteFailure([](const std::string& message, const std::string& reason) {
        PrintError(message + ": " + reason);
    });
    ExitCode refusal = EXIT_DONE;
    auto ports = ChoosePorts(choice, *midi, store, refusal);
    if (!ports) return refusal;
    if (choice.remember) {
        if (!ports->Remember()) return EXIT_FAILED;
        PrintNote("the ports were stored in " + store.Location());
    }
    std::optional<PROGLOW> link(std::in_place, *midi, *ports);
    const ExitCode result = work(*link);
    const StatusSink sink = SetStatusSink(nullptr);
    link.reset();
    SetStatusSink(sink);
    return result;
}

}  // namespace nq480::cli
