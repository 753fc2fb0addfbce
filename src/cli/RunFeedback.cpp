/*
 * Turns what a run reports into output: block positions move a bar and become progress events, and
 * a failed block becomes a line on stderr, a block event and an entry in the counts. SetPosition
 * sends events only from PassStarted until RunEnded. PassStarted reads its total from the bar, so
 * the maximum has to be set before it. The last stage and the stop flag are kept for the getters.
 */
#include "cli/RunFeedback.h"

#include <string>
#include <utility>

#include "update/ModuleAdvice.h"
#include "cli/TerminalProgress.h"
#include "link/Packets.h"

namespace nq480::cli {
const char* PassName(Pass pass) { return pass == Pass::Program ? "program" : "verify"; }

const char* StageName(RunStage stage) {
    switch (stage) {
        case RunStage::NotIdentified: return "not_identified";
        case RunStage::Identified: return "identified";
        case RunStage::Erasing: return "erasing";
        case RunStage::Programming: return "programming";
        case RunStage::Verifying: return "verifying";
        case RunStage::Completed: return "completed";
    }
    return "";
}

RunFeedback::RunFeedback(CommandOutput& output, StatusLog& log, bool showBar, std::string module)
    : output_(output), module_(std::move(module)) {
    if (showBar && !Quiet()) {
        auto bar = std::make_unique<TerminalProgress>(log);
        // Shown() belongs to TerminalProgress, not to Progress, so it is read before the bar moves
        // into bar_.
        barShown_ = bar->Shown();
        bar_ = std::move(bar);
    } else {
        // Events take their total from bar_, so one is needed even when nothing is drawn.
        bar_ = std::make_unique<CountingProgress>();
    }
}

const char* RunFeedback::LineStart() const {
    return barShown_ ? TerminalProgress::ERASE_LINE : "";
}

void RunFeedback::SetPosition(int position) {
    // Compared before the bar takes the new value: setting 5 twice in a row sends one event, not
    // two.
    const bool moved = position != bar_->Position();
    bar_->SetPosition(position);
    // Each pass reports its own start; a move to 0 between passes is not an event.
    if (inPass_ && moved && position > 0) {
        output_.Event({{"event", "progress"}, {"pass", PassName(pass_)}, {"done", position},
                       {"total", bar_->Maximum()}},
                      module_);
    }
}

void RunFeedback::PassStarted(Pass pass) {
    inPass_ = true;
    pass_ = pass;
    output_.Event({{"event", "progress"}, {"pass", PassName(pass)}, {"done", 0},
                   {"total", bar_->Maximum()}},
                  module_);
}

void RunFeedback::BlockFailed(const BlockFailure& failure) {
    failedBlocks_.push_back(failure.address);
    if (failure.status == STATUS_VERIFY_FAILED) ++differingBlocks_;
    // A later unanswered verify block replaces an earlier one. An unanswered block of the program
    // pass only counts as failed.
    if (failure.pass == Pass::Verify && failure.status == NO_REPLY) {
        unanswered_ = failure;
        unansweredAt_ = output_.Seconds();
    }
    // A status without a known text gives an empty message; the event still carries its number.
    const std::string message =
        failure.status < 0 ? "no reply" : std::string(StatusMessage(failure.status).value_or(""));
    // A failed block is an error, shown even to scripts that asked for quiet.
    PrintError((module_.empty() ? "" : module_ + ": ") + BlockFailureText(failure));
    output_.Event({{"event", "block"},
                   {"pass", PassName(failure.pass)},
                   {"address", failure.address},
                   {"number", failure.number},
                   {"total", failure.total},
                   {"status", failure.status},
                   {"message", message},
                   {"attempts", failure.attempts}},
                  module_);
}

void RunFeedback::RunEnded(RunStage stage, bool stopped) {
    inPass_ = false;
    ended_ = true;
    stage_ = stage;
    stopped_ = stopped;
}

}  // namespace nq480::cli
