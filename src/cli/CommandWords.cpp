/*
 * Works on a command line on both sides of CLI11's parse. Before it, CommandFlagsAfterTheCommand
 * reorders the words; after a parse that failed, UsageError reads from the same app which command
 * was reached and which words were left over, and words the message. NearestName supplies the
 * suggestion in that message, ranking option names by Distance. No state is kept here: what is
 * known comes from the app, so its subcommands and options must be registered before either call.
 */
#include "cli/CommandWords.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace nq480::cli {
namespace {

// The command that `word` names, or null.
const CLI::App* CommandNamed(const CLI::App& app, const std::string& word) {
    // The empty filter yields every registered subcommand. The overload without arguments yields
    // just those already parsed, which before the parse is none.
    for (const CLI::App* command : app.get_subcommands({}))
        if (command->check_name(word)) return command;
    return nullptr;
}

// "-v" and "--verbose" for an option with those names.
std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    return names;
}

// An option that needs a value does not count: moving its name alone would part it from the value
// in the next word. A word such as "--name=value" matches no option name, so it does not count
// either.
bool IsFlagOf(const CLI::App& app, const std::string& word) {
    const CLI::Option* option = app.get_option_no_throw(word);
    return option != nullptr && option->get_expected_min() == 0 && !option->get_positional();
}

// Letters inserted, deleted, replaced, or two neighbours swapped: each counts one.
std::size_t Distance(const std::string& from, const std::string& to) {
    // cost[i][j] is the distance between the first i letters of `from` and the first j of `to`, so
    // row 0 and column 0 are pure insertions and deletions.
    std::vector<std::vector<std::size_t>> cost(from.size() + 1,
                                               std::vector<std::size_t>(to.size() + 1));
    for (std::size_t i = 0; i <= from.size(); ++i) cost[i][0] = i;
    for (std::size_t j = 0; j <= to.size(); ++j) cost[0][j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        for (std::size_t j = 1; j <= to.size(); ++j) {
            const std::size_t replace = from[i - 1] == to[j - 1] ? 0 : 1;
            cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                                   cost[i - 1][j - 1] + replace});
            // Without this step a swap would cost two replacements: "--prot" against "--port" gets
            // cost[3][3] + 1 = 1 at i = j = 5, not 2.
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1])
                cost[i][j] = std::min(cost[i][j], cost[i - 2][j - 2] + 1);
        }
    }
    return cost[from.size()][to.size()];
}

}  // namespace

std::vector<std::string> CommandFlagsAfterTheCommand(const CLI::App& app,
                                                     std::vector<std::string> words) {
    std::vector<std::string> before;
    // A word without a dash that names no command ends the search and leaves the line unchanged,
    // since it may be the value of the option before it.
    for (auto word = words.begin(); word != words.end(); ++word) {
        if (*word == "--") break;
        if (!word->starts_with('-')) {
            const CLI::App* command = CommandNamed(app, *word);
            if (command == nullptr) break;
            std::vector<std::string> moved;
            std::vector<std::string> kept;
            // A flag that the program has too stays in front. With -v known to the command alone
            // and -q to the program, "-v -q check" becomes "-q check -v".
            for (const std::string& flag : before)
                (IsFlagOf(*command, flag) && !IsFlagOf(app, flag) ? moved : kept).push_back(flag);
            kept.push_back(*word);
            kept.insert(kept.end(), moved.begin(), moved.end());
            kept.insert(kept.end(), word + 1, words.end());
            return kept;
        }
        before.push_back(*word);
    }
    return words;
}

std::optional<std::string> NearestName(const std::string& word,
                                       const std::vector<std::string>& names) {
    // Two wrong letters in a short word make it another word; in a longer one they are slips.
    const std::size_t allowed = word.size() <= 4 ? 1 : 2;
    std::optional<std::string> nearest;
    // Starting one above the limit lets the first name within it win, so `nearest` is set before
    // the tie test reads it.
    std::size_t best = allowed + 1;
    bool tie = false;
    for (const std::string& name : names) {
        const std::size_t distance = Distance(word, name);
        if (distance == 0 || distance > allowed) continue;
        if (distance < best) {
            best = distance;
            nearest = name;
            // A closer name cancels a tie among farther ones. The same name listed twice, by the
            // program and by the command, is no tie.
            tie = false;
        } else if (distance == best && name != *nearest) {
            tie = true;
        }
    }
    if (tie) return std::nullopt;
    return nearest;
}

std::string UsageError(const CLI::App& app, const CLI::ParseError& error) {
    const CLI::App* named = nullptr;
    std::vector<std::string> names = OptionNames(app);
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->parsed()) {
            named = command;
            const std::vector<std::string> own = OptionNames(*command);
            names.insert(names.end(), own.begin(), own.end());
        }
    }
    const std::string forCommand = named ? " for " + named->get_name() : "";
    // " (did you mean --port?)" when `word` is near an option of the command or the program.
    const auto hint = [&names](const std::string& word) -> std::string {
        const auto nearest = NearestName(word, names);
        return nearest ? " (did you mean " + *nearest + "?)" : "";
    };
    // With `true` the words left over inside the subcommands are included. The first that looks
    // like an option decides the message, ahead of CLI11's own.
    const std::vector<std::string> extras = app.remaining(true);
    for (const std::string& extra : extras) {
        // "-" is standard input, "-5" a number: neither is an option.
        if (extra.size() < 2 || extra[0] != '-' ||
            std::isdigit(static_cast<unsigned char>(extra[1])))
            continue;
        // "--prot=7" is "--prot" given a value.
        const std::string option = extra.substr(0, extra.find('='));
        return "unknown option " + option + forCommand + hint(option);
    }
    const std::string said = error.what();
    if (named && dynamic_cast<const CLI::RequiredError*>(&error) && said.ends_with(" is required"))
        return said + " by " + named->get_name();
    return said;
}

}  // namespace nq480::cli
