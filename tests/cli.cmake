if(NOT TARGET nq480-flash)
  return()
endif()
add_test(NAME cli_files_test
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli_files_test.sh $<TARGET_FILE:nq480-flash> ${PROJECT_SOURCE_DIR})

# The MIDI file reader test needs a Python 3 with mido (Debian: python3-mido): the first on the
# PATH that has it, so a Python of one's own ahead of the system's does not hide it.
function(nq480_python_has_mido result candidate)
  execute_process(COMMAND ${candidate} -c "import mido" RESULT_VARIABLE failed
                  OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
find_program(NQ480_PYTHON_WITH_MIDO NAMES python3 python VALIDATOR nq480_python_has_mido)
if(NQ480_PYTHON_WITH_MIDO)
  add_test(NAME midi_file_reader_test
           COMMAND ${NQ480_PYTHON_WITH_MIDO} ${CMAKE_CURRENT_SOURCE_DIR}/midi_file_reader_test.py
                   $<TARGET_FILE:nq480-flash> ${PROJECT_SOURCE_DIR}/examples/example.mot)
else()
  message(WARNING "midi_file_reader_test left out: no Python 3 with mido on the PATH")
endif()

find_package(CLI11 CONFIG REQUIRED)
nq480_add_test(port_choice_test PortChoiceTest.cpp ${PROJECT_SOURCE_DIR}/src/cli/PortChoice.cpp
               ${PROJECT_SOURCE_DIR}/src/cli/Console.cpp)
target_link_libraries(port_choice_test PRIVATE nq480link nq480ports nq480settings CLI11::CLI11 GTest::gmock)
# Designated initializers leave the other options at their defaults on purpose.
target_compile_options(port_choice_test PRIVATE -Wno-missing-field-initializers)

# The progress bar on a pseudo-terminal.
if(NOT WIN32)
  nq480_add_test(terminal_progress_test TerminalProgressTest.cpp
                 ${PROJECT_SOURCE_DIR}/src/cli/TerminalProgress.cpp ${PROJECT_SOURCE_DIR}/src/cli/Console.cpp)
  target_link_libraries(terminal_progress_test PRIVATE nq480platform CLI11::CLI11)
endif()

# Where options go, the versions, near misses, and the window without a display.
set(nq480_programmer_file "")
if(TARGET nq480-programmer)
  set(nq480_programmer_file $<TARGET_FILE:nq480-programmer>)
endif()
if(TARGET nq480-sim)
  add_test(NAME command_line_test
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/command_line_test.sh ${PROJECT_SOURCE_DIR}
                   $<TARGET_FILE:nq480-flash> $<TARGET_FILE:nq480-sim> ${nq480_programmer_file})
endif()
