# The loopback delivers on a thread of its own, which the browser build has not.
if(TARGET nq480sim AND NOT EMSCRIPTEN)
  nq480_add_test(update_test UpdateTest.cpp LinkFixture.h)
  target_link_libraries(update_test PRIVATE nq480update nq480ports_loopback GTest::gmock)
  # Designated initializers leave the other options at their defaults on purpose.
  target_compile_options(update_test PRIVATE -Wno-missing-field-initializers)
  # Run whole under an emulator, the table of repeated replies alone waits minutes in real
  # time for copies to pass: more than the default limit for one test.
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(update_test PROPERTIES TIMEOUT 1200)
  endif()
endif()
