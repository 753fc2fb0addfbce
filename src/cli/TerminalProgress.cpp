/*
 * Draws the bar as one line on stderr and rewrites it in place. While the object lives, the log's
 * sink and the hook before stderr lines both run Clear() first, so other text takes the bar's
 * line, and the next SetPosition above 0 draws again without waiting for the interval. The
 * destructor puts back the sink and hook it found, so bars that overlap in time must end in
 * reverse order of their creation.
 */
#include "cli/TerminalProgress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/Terminal.h"

namespace nq480::cli {
namespace {

constexpr int BAR_WIDTH = 30;
// Redrawing for every block would cost more than the block on a fast link.
constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

}  // namespace

TerminalProgress::TerminalProgress(StatusLog& log)
    : shown_(platform::StderrIsEscapeTerminal()), log_(log) {
    if (!shown_) return;
    previousSink_ = log_.SetSink([this](const std::string& line) {
        Clear();
        if (previousSink_) previousSink_(line);
    });
    previousBeforeLine_ = SetBeforeStderrLine([this] {
        Clear();
        if (previousBeforeLine_) previousBeforeLine_();
    });
}

TerminalProgress::~TerminalProgress() {
    if (!shown_) return;
    Clear();
    SetBeforeStderrLine(previousBeforeLine_);
    log_.SetSink(previousSink_);
}

void TerminalProgress::SetPosition(int position) {
    // Each pass starts again from 0; its rate counts from there.
    if (position == 0 || position < position_) passStart_ = Clock::now();
    position_ = position;
    // Nothing to show before the first block: a pass that sends nothing shows no bar.
    if (!shown_ || position_ == 0) return;
    if (cleared_ || position_ >= maximum_ || Clock::now() - drawnAt_ >= REDRAW_INTERVAL) Draw();
}

void TerminalProgress::Draw() {
    const auto now = Clock::now();
    drawnAt_ = now;
    // At least 1, so that a maximum of 0 does not divide by zero below.
    const int maximum = std::max(maximum_, 1);
    const int done = std::clamp(position_, 0, maximum);
    // Rounds down: 50 of 200 blocks fill 50 * 30 / 200 = 7 of the 30 cells.
    const int filled = done * BAR_WIDTH / maximum;
    const double seconds = std::chrono::duration<double>(now - passStart_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(BAR_WIDTH - filled), '-') + "] " +
                       std::to_string(done) + "/" + std::to_string(maximum_) + " blocks";
    if (rate > 0) {
        // Rounded to the nearest second: 150 blocks left at 40 blocks/s take 3.75 s, shown as
        // 0:04.
        const int left = static_cast<int>((maximum - done) / rate + 0.5);
        char figures[64];
        std::snprintf(figures, sizeof figures, "  %.0f blocks/s  %d:%02d left", rate, left / 60,
                      left % 60);
        line += figures;
    }
    // Erases the rest of the line, or a shorter text would leave the tail of the longer one before
    // it.
    line += "\033[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
    cleared_ = false;
}

void TerminalProgress::Clear() {
    // With no bar on the line, erasing could wipe text printed there since.
    if (!drawn_) return;
    std::fputs(ERASE_LINE, stderr);
    std::fflush(stderr);
    drawn_ = false;
    cleared_ = true;
}

}  // namespace nq480::cli
