#pragma once
// The window asked from outside to stop (SIGTERM at logout or from kill, SIGINT, SIGHUP, and
// every other signal that would end it): it stops as the command line's Ctrl-C does.
#include <QObject>
#include <QSocketNotifier>

#include "app/Mainwindow.h"
#include "platform/StopSignals.h"

namespace nq480 {

// While it lives, each request that `stopSignals` hears, also one that came before, reaches
// `form` through its event loop (also while a run's transaction waits):
// TMainForm::StopFromOutside. One at a time.
class OutsideStop : public QObject {
public:
    OutsideStop(TMainForm& form, platform::StopSignals& stopSignals);

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace nq480
