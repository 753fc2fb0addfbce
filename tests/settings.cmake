# Qt Test programs: the settings store here, the windows in app.cmake. They run without a
# display on Qt's offscreen platform.
if(NOT TARGET nq480settings)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)

function(nq480_add_qt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} nq480testsupport Qt6::Test)
  target_compile_definitions(${name} PRIVATE NQ480_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

nq480_add_qt_test(settings_test SOURCES SettingsTest.cpp LIBRARIES nq480settings nq480testplatform)
