#pragma once
// The window test classes, run one after another by one program.
namespace nq480::test {

int RunMainWindowTest(int argc, char** argv);
int RunBusyFilterTest(int argc, char** argv);
int RunProgramRunTest(int argc, char** argv);
int RunPortDialogTest(int argc, char** argv);
int RunPumpTest(int argc, char** argv);
int RunOutsideStopTest(int argc, char** argv);

}  // namespace nq480::test
