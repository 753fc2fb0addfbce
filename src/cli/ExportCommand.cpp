// nq480-flash export FILE OUT: writes the update as a MIDI file or a raw SysEx stream.
#include <algorithm>
#include <cctype>
#include <memory>

#include "cli/Command.h"
#include "cli/CommandOutput.h"
#include "cli/ForcedStop.h"
#include "cli/CommandStop.h"
#include "core/Progress.h"
#include "core/StatusLog.h"
#include "export/UpdateExport.h"

namespace nq480::cli {
namespace {

// Compares backwards from the last letter, ignoring case, so "song.MID" matches ".mid". The length
// test keeps the comparison inside `name`, and the casts are needed because tolower is undefined
// for negative values.
bool HasExtension(const std::string& name, std::string_view extension) {
    if (name.size() < extension.size()) return false;
    return std::equal(extension.rbegin(), extension.rend(), name.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

// Registers the command; the export itself runs in the callback, while CLI11 parses. `result` is
// captured by reference, so it must outlive that parse.
void AddExportCommand(CLI::App& app, ExitCode& result) {
    struct Options {
        std::string file;
        std::string out;
        bool json = false;
    };
    // CLI11 stores references to these fields, and the parse comes after this function has
    // returned. The callback's copy of the pointer keeps them alive until then.
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand(
        "export", "Write the update of a flash file as a Standard MIDI File (OUT.mid) for a player "
                  "that honours its SMPTE time, or for program to read, or as raw SysEx (OUT.syx).");
    command->add_option("FILE", options->file, FLASH_FILE_HELP)->required();
    // The check runs during the parse, ahead of the callback, where an empty string means
    // accepted. The callback can therefore take a name that does not end in .mid to end in .syx.
    command
        ->add_option("OUT", options->out, "output file, ending in .mid or .syx")
        ->required()
        ->check([](const std::string& out) -> std::string {
            if (HasExtension(out, ".mid") || HasExtension(out, ".syx")) return {};
            return "OUT must end in .mid or .syx";
        });
    AddJsonOption(*command, options->json);
    command->callback([options, &result] {
        CommandOutput output("export", options->json);
        const QuitOnStop quit(output,
                              "quit at once on a stop request: " + options->out +
                                  " was left as it was",
                              "quit at once on a stop request, once " + options->out +
                                  " was written");
        CountingProgress progress;
        // Declared after `output`, so it is destroyed first: its status sink must not outlive the
        // output.
        UpdateSession session(output.StatusLines());
        // LoadFlashFile has already said why it failed, so the result needs no Problem call here.
        if (!output.LoadFlashFile(session, options->file, progress)) {
            result = output.Finish(EXIT_FAILED, "refused");
            return;
        }
        std::string problem;
        // The window's Open, then its Save as, which logs this before it writes.
        session.log.AddStatusLine(SAVE_AS_LINE);
        const ExportResult written = HasExtension(options->out, ".mid")
                                         ? ExportMidiFile(session.file.FlashImage, options->out,
                                                          progress, &problem)
                                         : ExportSysExFile(session.file.FlashImage, options->out,
                                                           progress, &problem);
        // Must precede Finish: a stop request arriving between the two then reports the file as
        // written.
        if (written == ExportResult::Written) ForcedStopOnceCompleted();
        if (written != ExportResult::Written) {
            // Finish gives this text as the result's reason, so it has to be printed first.
            output.Problem(std::string(ExportFailureText(written)) + ": " + options->out + ": " +
                           problem);
            result = output.Finish(EXIT_FAILED, "failed");
            return;
        }
        result = output.Finish(EXIT_DONE, "succeeded",
                               {{"blocks", progress.Maximum()}, {"out", options->out}});
    });
}

}  // namespace nq480::cli
