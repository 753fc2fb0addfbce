#include "app/NoDisplay.h"

#include <cstdio>
#include <cstdlib>

namespace nq480 {
namespace {

QtMessageHandler passOn = nullptr;

void ExitOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (passOn) passOn(type, context, message);
        return;
    }
    std::fputs("nq480-programmer: no display to show the window on: start it in a desktop "
               "session, or use nq480-flash, which needs none\n",
               stderr);
    std::fflush(stderr);
    // Qt is half made: nothing of it may run on the way out.
    std::_Exit(1);
}

}  // namespace

ExitWithoutDisplay::ExitWithoutDisplay() : previous_(qInstallMessageHandler(&ExitOnFatal)) {
    passOn = previous_;
}

ExitWithoutDisplay::~ExitWithoutDisplay() {
    qInstallMessageHandler(previous_);
    passOn = nullptr;
}

}  // namespace nq480
