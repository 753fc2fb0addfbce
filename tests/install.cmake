# What `cmake --install` puts into a prefix. Runs the installed executables, so it needs them
# built for this machine, and the front ends.
if(NOT CMAKE_CROSSCOMPILING AND TARGET nq480-flash)
  set(installed nq480-flash nq480-sim)
  if(TARGET nq480-programmer)
    list(APPEND installed nq480-programmer)
  endif()
  add_test(NAME install_test
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_COMMAND}
                   ${PROJECT_BINARY_DIR} ${PROJECT_VERSION} ${installed})
endif()
