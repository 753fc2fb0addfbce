// nq480-flash help [COMMAND], and the word that names no command: what users of other tools
// type before they read any --help.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandWords.h"

namespace nq480::cli {
namespace {

// The empty filter makes get_subcommands return every registered subcommand; called without an
// argument it would return only those parsed in this run.
std::string CommandList(const CLI::App& app) {
    std::string list;
    for (const CLI::App* command : app.get_subcommands({}))
        list += (list.empty() ? "" : ", ") + command->get_name();
    return list;
}

}  // namespace

void AddHelpCommand(CLI::App& app, ExitCode& result) {
    // The option writes into this string during parsing, after this function has returned; the
    // callback's copy of the pointer keeps it alive until then.
    auto name = std::make_shared<std::string>();
    auto* command = app.add_subcommand("help", "Print the help of nq480-flash, or of one command.");
    command->add_option("COMMAND", *name, "the command whose help to print");
    command->callback([&app, name, &result] {
        if (name->empty()) {
            // app.help() would describe the command running now: this one.
            std::fputs(app.get_formatter()
                           ->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal)
                           .c_str(),
                       stdout);
            result = EXIT_DONE;
            return;
        }
        // This test must come first: get_subcommand throws on a name it does not know.
        // UnknownCommand has already printed the error when it returns true.
        if (UnknownCommand(app, *name)) {
            result = EXIT_USAGE;
            return;
        }
        std::fputs(app.get_subcommand(*name)->help(app.get_name()).c_str(), stdout);
        result = EXIT_DONE;
    });
}

// Returns false silently for a known word; for any other it prints the error itself, so callers
// only set their exit code.
bool UnknownCommand(const CLI::App& app, const std::string& word) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        // check_name also honours aliases and the command's own case rules, which a plain
        // comparison with get_name would miss.
        if (command->check_name(word)) return false;
        names.push_back(command->get_name());
    }
    const auto nearest = NearestName(word, names);
    PrintError("unknown command '" + word + "'" +
               (nearest ? " (did you mean '" + *nearest + "'?)" : "") +
               "; the commands are: " + CommandList(app));
    return true;
}

}  // namespace nq480::cli
