#pragma once
// The main window's progress bar as the core's Progress. It keeps the values the core sets and
// shows them; a maximum of 0 shows an empty bar rather than Qt's busy animation, and no value
// is refused, so Position() always returns what was set.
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

private:
    void Show();

    int maximum_ = 100;
    int position_ = 0;
};

}  // namespace nq480
