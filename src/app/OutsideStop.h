#pragma once
// The window asked from outside to stop (SIGTERM at logout or from kill, SIGINT, SIGHUP):
// it stops as the command line's Ctrl-C does.
#include <QObject>
#include <QSocketNotifier>

#include "app/Mainwindow.h"
#include "platform/StopSignals.h"

namespace nq480 {

// While it lives, each such request reaches `form` through its event loop (also while a run's
// transaction waits): TMainForm::StopFromOutside. One at a time.
class OutsideStop : public QObject {
public:
    explicit OutsideStop(TMainForm& form);

private:
    platform::StopSignals signals_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace nq480
