# The desktop application's windows, driven on the offscreen platform against the simulated
# module. nq480_add_qt_test comes from settings.cmake.
if(TARGET nq480app AND TARGET nq480sim)
  nq480_add_qt_test(app_test
    SOURCES AppTestMain.cpp AppTests.h AppFixture.cpp AppFixture.h MainWindowTest.cpp
            BusyFilterTest.cpp ProgramRunTest.cpp PortDialogTest.cpp PumpTest.cpp
            OutsideStopTest.cpp
    LIBRARIES nq480app nq480ports_loopback nq480testplatform)
endif()
