#include "app/OutsideStop.h"

namespace nq480 {

OutsideStop::OutsideStop(TMainForm& form) {
    if (signals_.ReadableOnStop() < 0) return;
    notifier_ = new QSocketNotifier(signals_.ReadableOnStop(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this, &form] {
        signals_.Drain();
        form.StopFromOutside();
    });
}

}  // namespace nq480
