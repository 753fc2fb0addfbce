add_test(NAME cli_files_test
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli_files_test.sh $<TARGET_FILE:nq480-flash> ${PROJECT_SOURCE_DIR})
# /usr/bin/python3 is Debian's, where the python3-mido package installs.
add_test(NAME midi_file_reader_test
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/midi_file_reader_test.py
                 $<TARGET_FILE:nq480-flash> ${PROJECT_SOURCE_DIR}/examples/example.mot)
find_package(CLI11 CONFIG REQUIRED)
nq480_add_test(port_choice_test PortChoiceTest.cpp ${PROJECT_SOURCE_DIR}/src/cli/PortChoice.cpp
               ${PROJECT_SOURCE_DIR}/src/cli/Console.cpp)
target_link_libraries(port_choice_test PRIVATE CLI11::CLI11 GTest::gmock)
# Designated initializers leave the other options at their defaults on purpose.
target_compile_options(port_choice_test PRIVATE -Wno-missing-field-initializers)
