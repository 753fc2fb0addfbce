#include "app/ProgressBar.h"

#include <QStyle>
#include <algorithm>
#include <cstdint>

namespace nq480 {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    Show();
}

void ProgressBar::SetMaximum(int maximum) {
    maximum_ = maximum;
    Show();
}

void ProgressBar::SetPosition(int position) {
    position_ = position;
    Show();
}

void ProgressBar::resizeEvent(QResizeEvent* event) {
    QProgressBar::resizeEvent(event);
    // A step of the style's chunk width: Qt's own bar repaints no more finely than that.
    const int chunk = std::max(style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, nullptr, this), 1);
    steps_ = std::max(width() / chunk, 1);
    shownStep_ = -1;
    Show();
}

void ProgressBar::Show() {
    const int shownMaximum = std::max(maximum_, 1);
    const int shownPosition = std::clamp(position_, 0, shownMaximum);
    // Only a full bar reaches the last step.
    const auto step = static_cast<int>(static_cast<int64_t>(shownPosition) * steps_ / shownMaximum);
    if (step == shownStep_) return;
    shownStep_ = step;
    // QProgressBar would repaint at once, and only past a threshold of its own; with updates
    // held the change is painted once, with the window's next paint.
    setUpdatesEnabled(false);
    setRange(0, shownMaximum);
    setValue(shownPosition);
    setUpdatesEnabled(true);
}

}  // namespace nq480
