#include "app/ProgressBar.h"

#include <algorithm>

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

void ProgressBar::Show() {
    const int shownMaximum = std::max(maximum_, 1);
    setRange(0, shownMaximum);
    setValue(std::clamp(position_, 0, shownMaximum));
}

}  // namespace nq480
