nq480_add_test(packets_test PacketsTest.cpp)
nq480_add_test(joined_sysex_test JoinedSysExTest.cpp)
# The loopback delivers on a thread of its own, which the browser build has not.
if(TARGET nq480sim AND NOT EMSCRIPTEN)
  nq480_add_test(programmer_test ProgrammerTest.cpp LinkFixture.h)
  target_link_libraries(programmer_test PRIVATE nq480sim GTest::gmock)
  # Designated initializers leave the other options at their defaults on purpose.
  target_compile_options(programmer_test PRIVATE -Wno-missing-field-initializers)
endif()
