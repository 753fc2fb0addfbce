/*
 * Brackets a command's work between opening and closing the module links, and folds the results of
 * several modules into one. WithLinks settles everything that can be refused first: options, MIDI
 * system, ports, storing. Only then does it open the links, run the work and close them again.
 * FinishModules is called afterwards, with what each module's run left behind.
 */
#include "cli/LinkSession.h"

#include <vector>

#include "settings/Settings.h"

namespace nq480::cli {

ExitCode WithLinks(const MidiChoice& choice, std::span<UpdateSession* const> sessions,
                   const std::function<ExitCode()>& work) {
    const std::vector<MidiChoice> modules = ModuleChoices(choice);
    if (choice.remember && modules.size() > 1) {
        PrintError("--remember stores the ports of one module; give --port once to store them");
        return EXIT_USAGE;
    }
    const auto midi = OpenMidiSystem(choice);
    if (!midi) return EXIT_FAILED;
    SETTINGS store;
    store.OnWriteFailure([](const std::string& message, const std::string& reason) {
        PrintError(message + ": " + reason);
    });
    // Every module's ports are found before any link opens: a module that is not there is a
    // mistake on the command line, not a failure of that module alone.
    std::vector<ChosenPorts> ports;
    for (const MidiChoice& module : modules) {
        ExitCode refusal = EXIT_DONE;
        auto chosen = ChoosePorts(module, *midi, store, refusal);
        if (!chosen) return refusal;
        ports.push_back(std::move(*chosen));
    }
    // front() is there to take: ModuleChoices returns at least one choice, and a failed port
    // choice has already returned.
    if (choice.remember) {
        if (!ports.front().Remember()) return EXIT_FAILED;
        PrintNote("the ports were stored in " + store.Location());
    }
    // Session and ports are paired by position, so there must be no more sessions than choices;
    // RunImageCommand creates one session for each --port, or a single one.
    for (size_t module = 0; module < sessions.size(); ++module)
        sessions[module]->OpenLink(*midi, ports[module]);
    const ExitCode result = work();
    for (UpdateSession* const session : sessions) {
        // With no sink set, the lines logged while closing go nowhere; the sink is put back so
        // that the session can log again afterwards.
        const StatusSink sink = session->log.SetSink(nullptr);
        session->CloseLink();
        session->log.SetSink(sink);
    }
    return result;
}

ExitCode FinishModules(CommandOutput& output, ExitCode code,
                       const std::vector<ModuleResult>& modules) {
    nlohmann::ordered_json each = nlohmann::ordered_json::array();
    std::string unsuccessful;
    bool anyStopped = false;
    for (const ModuleResult& module : modules) {
        nlohmann::ordered_json entry{{"module", module.module}, {"outcome", module.outcome}};
        if (!module.reason.empty()) entry["reason"] = module.reason;
        // `details` must be a JSON object, and a key it shares with the entry, such as "outcome",
        // would overwrite the value set above.
        entry.update(module.details);
        each.push_back(std::move(entry));
        if (module.outcome == "succeeded") continue;
        anyStopped = anyStopped || module.outcome == "stopped";
        unsuccessful += (unsuccessful.empty() ? "" : ", ") + module.module;
    }
    if (!unsuccessful.empty()) output.Problem("did not succeed: " + unsuccessful);
    // The exit code alone decides success. Otherwise one stopped module outweighs failed ones:
    // "failed" and "stopped" together give "stopped".
    const char* outcome = code == EXIT_DONE ? "succeeded" : anyStopped ? "stopped" : "failed";
    return output.Finish(code, outcome, {{"modules", each}});
}

}  // namespace nq480::cli
