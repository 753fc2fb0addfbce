#pragma once
// How the words of a command line reach CLI11: a command's flags may come before the command's
// name (`nq480-flash -v check`), as the program's own -q may come after it; and a word that
// names nothing gets the nearest name that it may have meant.
#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nq480::cli {

// `words` (without the program's name) with each flag that precedes the command's name and
// belongs to that command, not to the program, moved to just after the name. The rest stays in
// place, so CLI11 says what is wrong with it.
std::vector<std::string> CommandFlagsAfterTheCommand(const CLI::App& app,
                                                     std::vector<std::string> words);

// Of `names`, the one `word` is most likely a misspelling of: one or two letters wrong, missing,
// extra or swapped. Nothing when none is that close, or two are equally close.
std::optional<std::string> NearestName(const std::string& word,
                                       const std::vector<std::string>& names);

// What a command line that `app` could not parse is told, and the reason its result gives: an
// option that neither the command named on it nor the program has is "unknown option --portt
// for program (did you mean --port?)", whatever else CLI11 could not place; a missing argument
// is named with its command ("FILE is required by program"); anything else is CLI11's message
// with the option that a word not placed is near.
std::string UsageError(const CLI::App& app, const CLI::ParseError& error);

}  // namespace nq480::cli
