#pragma once
// The progress bar of the command line: blocks done, rate and time left, drawn on stderr when
// stderr is a terminal, so stdout keeps only the status lines. A status line or a line of ours
// on stderr printed while the bar is shown takes its place; the bar is drawn again below it
// when the next block is done, so a run that has ended, or is recovering from a failed block,
// leaves no bar behind its last lines.
#include <chrono>

#include "cli/Command.h"
#include "core/Progress.h"
#include "core/StatusLog.h"

namespace nq480::cli {

class TerminalProgress final : public Progress {
public:
    // Status lines of `log` are written over the bar while it lives; `log` must outlive it.
    explicit TerminalProgress(StatusLog& log);
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Back to the start of the bar's line, and the bar erased.
    static constexpr char ERASE_LINE[] = "\r\033[K";
    // Whether the bar is drawn (stderr is a terminal that shows it).
    bool Shown() const { return shown_; }

    int Maximum() const override { return maximum_; }
    void SetMaximum(int maximum) override { maximum_ = maximum; }
    int Position() const override { return position_; }
    void SetPosition(int position) override;

private:
    using Clock = std::chrono::steady_clock;

    void Draw();
    void Clear();

    const bool shown_;
    int maximum_ = 100;
    int position_ = 0;
    Clock::time_point passStart_ = Clock::now();
    Clock::time_point drawnAt_{};
    bool drawn_ = false;
    // Something was printed over the bar: the next block draws it at once.
    bool cleared_ = false;
    StatusLog& log_;
    StatusSink previousSink_;
    BeforeStderrLine previousBeforeLine_;
};

}  // namespace nq480::cli
