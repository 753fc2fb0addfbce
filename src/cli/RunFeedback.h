#pragma once
// What a program or verify run shows besides its status lines: the bar (a terminal bar on
// stderr, or progress events with --json), a line on stderr (and a block event) for each block
// that failed, and the counts and the stage the run reached, for the summary and the result.
#include <memory>
#include <optional>
#include <vector>

#include "cli/CommandOutput.h"
#include "cli/ForcedStop.h"
#include "core/Progress.h"
#include "update/RunObserver.h"

namespace nq480::cli {

class RunFeedback final : public Progress, public RunObserver {
public:
    // `showBar`: draw the terminal bar when stderr is a terminal (not while a trace writes there);
    // the bar then takes the lines of `log` over its own line. With a `module` (a command that
    // updates several), its events and its lines on stderr name it.
    RunFeedback(CommandOutput& output, StatusLog& log, bool showBar, std::string module = "");

    int Maximum() const override { return bar_->Maximum(); }
    void SetMaximum(int maximum) override { bar_->SetMaximum(maximum); }
    int Position() const override { return bar_->Position(); }
    void SetPosition(int position) override;

    void PassStarted(Pass pass) override;
    void BlockFailed(const BlockFailure& failure) override;
    void Retried() override { ++retries_; }
    void Restarting(RunStage stage) override {
        // From here a forced stop finds the whole image verified.
        if (stage == RunStage::Completed) ForcedStopOnceCompleted();
    }
    void RunEnded(RunStage stage, bool stopped) override;

    // What a line written to stderr past PrintLine (by a signal handler) starts with, so that
    // it takes the bar's line rather than following the bar on it.
    const char* LineStart() const;

    const std::vector<int32_t>& FailedBlocks() const { return failedBlocks_; }
    // The failed blocks the module answered "Verify failed" for: those that differ.
    int DifferingBlocks() const { return differingBlocks_; }
    // The block of a verify pass that got no reply at all, and when in the run that was seen.
    const std::optional<BlockFailure>& Unanswered() const { return unanswered_; }
    double UnansweredAtSeconds() const { return unansweredAt_; }
    int Retries() const { return retries_; }
    bool Ended() const { return ended_; }
    RunStage Stage() const { return stage_; }
    bool Stopped() const { return stopped_; }

private:
    CommandOutput& output_;
    const std::string module_;
    std::unique_ptr<Progress> bar_;
    bool barShown_ = false;
    bool inPass_ = false;
    Pass pass_ = Pass::Program;
    std::vector<int32_t> failedBlocks_;
    int differingBlocks_ = 0;
    std::optional<BlockFailure> unanswered_;
    double unansweredAt_ = 0;
    int retries_ = 0;
    bool ended_ = false;
    RunStage stage_ = RunStage::NotIdentified;
    bool stopped_ = false;
};

// The stable names of the JSON schema.
const char* PassName(Pass pass);
const char* StageName(RunStage stage);

}  // namespace nq480::cli
