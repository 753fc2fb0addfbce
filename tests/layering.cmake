# Which library's headers each library includes: only those of the libraries below it.
add_test(NAME layering_test
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P
                 ${CMAKE_CURRENT_SOURCE_DIR}/check_layering.cmake)
# The check itself, on a tree where image reaches up into link.
add_test(NAME layering_test_finds_an_include_upwards
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/layering -P
                 ${CMAKE_CURRENT_SOURCE_DIR}/check_layering.cmake)
set_tests_properties(layering_test_finds_an_include_upwards PROPERTIES
                     PASS_REGULAR_EXPRESSION "src/image/Reaches.cpp includes link/: image may not reach link")
