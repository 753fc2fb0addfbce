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
target_link_libraries(port_choice_test PRIVATE nq480rtmidi CLI11::CLI11 GTest::gmock)
# Designated initializers leave the other options at their defaults on purpose.
target_compile_options(port_choice_test PRIVATE -Wno-missing-field-initializers)
