/*
 * Watches the stop signals' descriptor from the window's event loop; a negative descriptor leaves
 * this object idle.
 */
#include "app/OutsideStop.h"

namespace nq480 {

OutsideStop::OutsideStop(TMainForm& form, platform::StopSignals& stopSignals) {
    if (stopSignals.ReadableOnStop() < 0) return;
    notifier_ = new QSocketNotifier(stopSignals.ReadableOnStop(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [&stopSignals, &form] {
        // Emptied first: the notifier fires again while the descriptor stays readable.
        stopSignals.Drain();
        form.StopFromOutside();
    });
}

}  // namespace nq480
