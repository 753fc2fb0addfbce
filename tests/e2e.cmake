# End-to-end tests: nq480-flash against nq480-sim on the ports of a JACK server with the dummy
# driver, which a fixture starts before them and stops after them. The server's name is this
# build tree's own, so two builds on one machine do not share one. The tests take turns: some
# rely on which devices the server lists, and in what order, and those shift while another
# test's simulator comes or goes.
if(NOT TARGET nq480-sim)
  return()
endif()
string(MD5 e2e_tree "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${e2e_tree}" 0 8 e2e_tree)
set(NQ480_E2E_JACK_SERVER "nq480-e2e-${e2e_tree}")

add_test(NAME e2e_jack_start COMMAND ${PROJECT_SOURCE_DIR}/scripts/jack start ${NQ480_E2E_JACK_SERVER})
add_test(NAME e2e_jack_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/jack stop ${NQ480_E2E_JACK_SERVER})
set_tests_properties(e2e_jack_start PROPERTIES FIXTURES_SETUP e2e_jack LABELS e2e)
set_tests_properties(e2e_jack_stop PROPERTIES FIXTURES_CLEANUP e2e_jack LABELS e2e)

find_package(nlohmann_json CONFIG REQUIRED)
add_executable(e2e_test E2eFixture.cpp E2eFixture.h E2eProgramTest.cpp E2eStopTest.cpp
                        E2eRememberedPortsTest.cpp E2eFileTest.cpp E2eOutputTest.cpp
                        E2eCheckAndPortsTest.cpp E2eSeveralModulesTest.cpp)
target_link_libraries(e2e_test PRIVATE nq480link nq480testplatform nq480testsupport GTest::gmock GTest::gtest
                      GTest::gtest_main nlohmann_json::nlohmann_json)
target_compile_definitions(e2e_test PRIVATE NQ480_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           NQ480_FLASH_EXE="$<TARGET_FILE:nq480-flash>"
                           NQ480_SIM_EXE="$<TARGET_FILE:nq480-sim>")
add_dependencies(e2e_test nq480-flash nq480-sim)
# The test of a server that refuses clients fills it through libjack itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NQ480_E2E_JACK QUIET IMPORTED_TARGET jack)
if(NQ480_E2E_JACK_FOUND)
  target_compile_definitions(e2e_test PRIVATE NQ480_E2E_JACK)
  target_link_libraries(e2e_test PRIVATE PkgConfig::NQ480_E2E_JACK)
endif()
gtest_discover_tests(e2e_test DISCOVERY_TIMEOUT 30
                     PROPERTIES FIXTURES_REQUIRED e2e_jack RESOURCE_LOCK e2e_jack LABELS e2e
                                ENVIRONMENT JACK_DEFAULT_SERVER=${NQ480_E2E_JACK_SERVER})

# RtMidiSystem itself on the same server: the clients it makes, the devices it opens.
if(NQ480_E2E_JACK_FOUND AND TARGET nq480ports_rtmidi_jack)
  add_executable(rtmidi_system_test RtMidiSystemTest.cpp SlowJackCycle.cpp SlowJackCycle.h)
  target_link_libraries(rtmidi_system_test PRIVATE nq480ports_rtmidi nq480ports_rtmidi_jack nq480testplatform
                        nq480testsupport GTest::gtest GTest::gtest_main PkgConfig::NQ480_E2E_JACK)
  gtest_discover_tests(rtmidi_system_test DISCOVERY_TIMEOUT 30
                       PROPERTIES FIXTURES_REQUIRED e2e_jack RESOURCE_LOCK e2e_jack LABELS e2e
                                  ENVIRONMENT JACK_DEFAULT_SERVER=${NQ480_E2E_JACK_SERVER})
endif()

# For scripts/run: the image a flash file loads into, to compare with the module's flash.
add_executable(write_flash_image WriteFlashImage.cpp)
target_link_libraries(write_flash_image PRIVATE nq480image)

add_test(NAME readme_help_test
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_help_test.sh $<TARGET_FILE:nq480-flash>
                 $<TARGET_FILE:nq480-sim> ${PROJECT_SOURCE_DIR})
