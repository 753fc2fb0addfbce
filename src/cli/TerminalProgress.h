#pragma once
// The progress bar of the command line: blocks done, rate and time left, drawn on stderr when
// stderr is a terminal, so stdout keeps only the status lines. Status lines printed while the
// bar is shown take its place and the bar is drawn again below them.
#include <chrono>

#include "core/Progress.h"
#include "core/StatusLog.h"

namespace nq480::cli {

class TerminalProgress final : public Progress {
public:
    TerminalProgress();
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    int Maximum() const override { return maximum_; }
    void SetMaximum(int maximum) override { maximum_ = maximum; }
    int Position() const override { return position_; }
    void SetPosition(int position) override;

private:
    using Clock = std::chrono::steady_clock;

    void Draw();
    void Clear();
    bool Running() const { return position_ > 0 && position_ < maximum_; }

    const bool shown_;
    int maximum_ = 100;
    int position_ = 0;
    Clock::time_point passStart_ = Clock::now();
    Clock::time_point drawnAt_{};
    bool drawn_ = false;
    StatusSink previousSink_;
};

}  // namespace nq480::cli
