#include "app/QtEventPump.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>

namespace nq480 {

void QtEventPump::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    QEventLoop* const outer = loop_;
    while (!done()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        QEventLoop loop;
        loop_ = &loop;
        QTimer::singleShot(left, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        // A wake posted before this point is still in the queue and ends the loop at once.
        const int ended = loop.exec();
        loop_ = outer;
        if (ended < 0) {  // refused to run: the application is quitting
            withoutEvents_.WaitUntil(done, deadline);
            return;
        }
    }
}

void QtEventPump::Wake() {
    withoutEvents_.Wake();
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            if (loop_) loop_->quit();
        },
        Qt::QueuedConnection);
}

void QtEventPump::ProcessPendingEvents() { QCoreApplication::processEvents(); }

}  // namespace nq480
