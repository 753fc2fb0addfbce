nq480_add_test(packets_test PacketsTest.cpp)
target_link_libraries(packets_test PRIVATE nq480link)
nq480_add_test(joined_sysex_test JoinedSysExTest.cpp)
target_link_libraries(joined_sysex_test PRIVATE nq480link)
# The loopback delivers on a thread of its own, which the browser build has not.
if(TARGET nq480sim AND NOT EMSCRIPTEN)
  nq480_add_test(programmer_test ProgrammerTest.cpp LinkFixture.h)
  target_link_libraries(programmer_test PRIVATE nq480update nq480ports_loopback GTest::gmock)
  # Designated initializers leave the other options at their defaults on purpose.
  target_compile_options(programmer_test PRIVATE -Wno-missing-field-initializers)
endif()
