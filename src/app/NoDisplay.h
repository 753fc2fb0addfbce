#pragma once
// Qt ends a program it cannot give a display to with an abort, after words about plugins that
// tell nothing to someone who started the window over ssh or from a service.
#include <QtGlobal>

namespace nq480 {

// While it lives, a fatal message of Qt (which comes, while the application is made, from a
// display that cannot be reached) ends the program with exit 1 and one clear line instead of
// an abort. Qt's other messages go on to the handler that was installed before.
class ExitWithoutDisplay {
public:
    ExitWithoutDisplay();
    ~ExitWithoutDisplay();
    ExitWithoutDisplay(const ExitWithoutDisplay&) = delete;
    ExitWithoutDisplay& operator=(const ExitWithoutDisplay&) = delete;

private:
    QtMessageHandler previous_;
};

}  // namespace nq480
