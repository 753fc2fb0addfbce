# The browser build has no processes or signals to test.
if(EMSCRIPTEN)
  return()
endif()
# The platform layer, through a child program that tells what reached it and how it stopped.
add_executable(platform_child PlatformChild.cpp)
target_link_libraries(platform_child PRIVATE nq480platform)
nq480_add_test(platform_test PlatformTest.cpp)
target_link_libraries(platform_test PRIVATE nq480platform nq480testplatform)
target_compile_definitions(platform_test PRIVATE
                           NQ480_PLATFORM_CHILD="$<TARGET_FILE_NAME:platform_child>")
add_dependencies(platform_test platform_child)
