// nq480-flash: the flash programmer's command-line front end.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandOutput.h"
#include "cli/CommandStop.h"
#include "cli/CommandWords.h"
#include "platform/Terminal.h"
#include "settings/QtMessages.h"

namespace {

// A command line that asks for JSON gets its result event even when it cannot be parsed.
bool AsksForJson(int count, const char* const* values) {
    for (int at = 1; at < count; ++at) {
        if (std::strcmp(values[at], "--") == 0) return false;
        if (std::strcmp(values[at], "--json") == 0) return true;
    }
    return false;
}

// The first word of the command line that names a command; empty when none does.
std::string CommandNamed(const CLI::App& app, int count, const char* const* values) {
    for (int at = 1; at < count; ++at) {
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == values[at]) return values[at];
        }
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nq480;
    using namespace nq480::cli;
    // Before anything slow loads: a request that comes while it does stops the command to come.
    const StopRequests stopRequests(AsksForJson(argc, argv));
    RouteQtMessages("nq480-flash");
    CLI::App app{"NQ480 flash programmer: loads S-record flash files and updates the NQ480 module "
                 "over MIDI.",
                 "nq480-flash"};
    // Wide enough for "--port TEXT Excludes: --in --out" and two blanks: help2man, and readers,
    // tell an option from its description by the gap between them.
    app.get_formatter()->column_width(36);
    app.set_version_flag("-V,--version", std::string("nq480-flash ") + NQ480_VERSION);
    app.add_flag_callback(
        "-q,--quiet", [] { SetQuiet(true); },
        "errors only on stderr: no progress bar, notes or summary");
    // Options the command does not know are the program's: -q goes before or after the command.
    app.fallthrough();
    app.require_subcommand(1);
    ExitCode result = EXIT_DONE;
    AddInfoCommand(app, result);
    AddExportCommand(app, result);
    AddPortsCommand(app, result);
    AddCheckCommand(app, result);
    AddProgramCommand(app, result);
    AddVerifyCommand(app, result);
    AddHelpCommand(app, result);
    platform::UseUtf8Console();
    // File names reach the commands as UTF-8 on every system.
    const platform::Utf8Arguments arguments(argc, argv);
    // The first word that is not an option names the command; CLI11 would only call it
    // unexpected.
    for (int at = 1; at < arguments.Count(); ++at) {
        const std::string word = arguments.Values()[at];
        if (word.starts_with('-')) continue;
        if (UnknownCommand(app, word)) {
            if (AsksForJson(arguments.Count(), arguments.Values()))
                WriteResultWithout("", EXIT_USAGE, "usage_error", LastPrintedError());
            return EXIT_USAGE;
        }
        break;
    }
    // The command's own flags are taken before its name as after it.
    std::vector<std::string> words = CommandFlagsAfterTheCommand(
        app, {arguments.Values() + 1, arguments.Values() + arguments.Count()});
    std::ranges::reverse(words);  // CLI11 takes the words last first
    // An unknown option is named as such, with the option it is near; a missing argument with
    // its command: in the error and in the result's reason.
    std::string usageError;
    app.failure_message([&usageError](const CLI::App* failed, const CLI::Error& error) {
        std::string message = CLI::FailureMessage::simple(failed, error);
        return message.replace(0, message.find('\n'), usageError);
    });
    try {
        app.parse(words);
    } catch (const CLI::Success& done) {  // --help and --version
        if (!AsksForJson(arguments.Count(), arguments.Values())) return app.exit(done);
        // stdout carries JSON alone: the help goes to stderr, and the result follows.
        const int code = app.exit(done, std::cerr, std::cerr);
        WriteResultWithout(CommandNamed(app, arguments.Count(), arguments.Values()), EXIT_DONE,
                           "succeeded", "");
        return code;
    } catch (const CLI::ParseError& error) {
        usageError = UsageError(app, error);
        app.exit(error);
        if (AsksForJson(arguments.Count(), arguments.Values())) {
            WriteResultWithout(CommandNamed(app, arguments.Count(), arguments.Values()),
                               EXIT_USAGE, "usage_error", usageError);
        }
        return EXIT_USAGE;
    } catch (const std::exception& error) {
        PrintError(error.what());
        if (AsksForJson(arguments.Count(), arguments.Values())) {
            WriteResultWithout(CommandNamed(app, arguments.Count(), arguments.Values()),
                               EXIT_FAILED, "failed", error.what());
        }
        return EXIT_FAILED;
    }
    return result;
}
