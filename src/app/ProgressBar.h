#pragma once
// The main window's progress bar as the core's Progress. It keeps the values the core sets and
// shows them; a maximum of 0 shows an empty bar rather than Qt's busy animation, and no value
// is refused, so Position() always returns what was set.
//
// Loading moves the maximum once per block and each pass moves the position once per block,
// while the bar shows a few dozen steps across its width. Qt is handed the values only when
// the step shown changes, and the bar is then painted once, with the window's next paint.
#include <QProgressBar>

#include "core/Progress.h"

namespace nq480 {

class ProgressBar : public QProgressBar, public Progress {
    Q_OBJECT

public:
    explicit ProgressBar(QWidget* parent);

    int Maximum() const override { return maximum_; }
    void SetMaximum(int maximum) override;
    int Position() const override { return position_; }
    void SetPosition(int position) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Show();

    int maximum_ = 100;
    int position_ = 0;
    int steps_ = 1;       // the steps the bar shows across its width; only full is its last
    int shownStep_ = -1;  // the step of the values last handed to Qt
};

}  // namespace nq480
