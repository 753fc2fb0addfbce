// Runs every window test class in one application object; fails when any of them failed.
#include <QApplication>

#include "AppTests.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);  // tests close windows and go on
    using namespace nq480::test;
    int failed = 0;
    for (const auto run : {RunMainWindowTest, RunBusyFilterTest, RunProgramRunTest,
                           RunPortDialogTest, RunPumpTest, RunOutsideStopTest}) {
        failed += run(argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
